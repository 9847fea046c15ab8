// Display formatters shared by every view. Instants are shown in the machine's local time; the
// texts are fixed English and never depend on the browser's locale.

import type { Millis } from "../ipc/types";

const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

const twoDigits = (n: number): string => String(n).padStart(2, "0");

/** "HH:MM:SS", or "HH:MM" when asked without seconds. */
export function formatClock(t: Millis, withSeconds = true): string {
  const d = new Date(t);
  const clock = `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
  return withSeconds ? `${clock}:${twoDigits(d.getSeconds())}` : clock;
}

/** "JAN 05". */
export function formatDay(t: Millis): string {
  const d = new Date(t);
  return `${MONTHS[d.getMonth()]} ${twoDigits(d.getDate())}`;
}

/** "JAN 05 · 14:03:09". */
export function formatMoment(t: Millis): string {
  return `${formatDay(t)} · ${formatClock(t)}`;
}

/** In the user's locale: numeric year, short month name, numeric day, two-digit hour and minute. */
export function formatLocalInstant(t: Millis): string {
  return new Date(t).toLocaleString(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** In the user's locale: numeric year, short month name, numeric day. */
export function formatLocalDay(t: Millis): string {
  return new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" });
}

/** Grouped in the user's locale. */
export function formatLocalCount(n: number): string {
  return n.toLocaleString();
}

const BYTE_UNITS = ["KB", "MB", "GB", "TB"];

/** Decimal units: 1,500 bytes read "1.5 KB", 999,999 bytes "1000 KB". */
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || Number.isNaN(bytes)) return "n/a";
  if (bytes < 1000) return `${bytes} B`;
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < BYTE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${BYTE_UNITS[unit]}`;
}

/** Comma thousands separators: 1234567 reads "1,234,567". */
export function formatCount(n: number): string {
  const negative = n < 0;
  const digits = String(Math.trunc(Math.abs(n)));
  const grouped = digits.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return negative ? `-${grouped}` : grouped;
}

/** 900 reads "900ms", 1500 "1.5s", 3000 "3s". */
export function formatMs(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  const seconds = ms / 1000;
  return Number.isInteger(seconds) ? `${seconds}s` : `${seconds.toFixed(1)}s`;
}

function withScale(value: number, unit: string): string {
  return value < 10 ? `${value.toFixed(1)}${unit}` : `${Math.round(value)}${unit}`;
}

/** A length of time for people: "850 ms", "42s", "12 min", "3.5 h", "14 days". */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms} ms`;
  const seconds = Math.round(ms / 1000);
  if (seconds < 90) return `${seconds}s`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return `${minutes} min`;
  const hours = ms / 3_600_000;
  if (hours < 36) return withScale(hours, " h");
  return withScale(ms / 86_400_000, " days");
}

/** The text after the last "/", or the whole text. */
export function fileNameOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

/** The text up to and including the last "/", or the empty text. */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash + 1);
}

/** The first 12 characters of a content hash. */
export function shortHash(hash: string | null | undefined): string {
  return hash ? hash.slice(0, 12) : "n/a";
}

/** "1 file" / "2 files": the word, in the singular only for exactly one. */
export function plural(n: number, singular: string, pluralForm = `${singular}s`): string {
  return n === 1 ? singular : pluralForm;
}
