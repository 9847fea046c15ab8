// What the version comparison decides without a browser: the bounded cache of comparisons, and
// the texts and figures of the diff view and the change analysis.

import { formatBytes, formatDuration, formatMoment } from "../../format/format";
import type { DiffLine, FileSnapshot, MagnitudeBand, SnapshotComparison, TextComparison } from "../../ipc/types";

export const COMPARISON_CACHE_LIMIT = 120;

/** "{before id}|{after id}". */
export function pairKey(beforeId: string, afterId: string): string {
  return `${beforeId}|${afterId}`;
}

/**
 * The comparisons of one inspector, at most `limit` of them; when full, the entry inserted first
 * is dropped. A hit does not refresh an entry.
 */
export class ComparisonStore {
  private readonly entries = new Map<string, SnapshotComparison>();

  constructor(private readonly limit = COMPARISON_CACHE_LIMIT) {}

  get(key: string): SnapshotComparison | undefined {
    return this.entries.get(key);
  }

  put(key: string, comparison: SnapshotComparison): void {
    if (!this.entries.has(key) && this.entries.size >= this.limit) {
      const first = this.entries.keys().next().value;
      if (first !== undefined) this.entries.delete(first);
    }
    this.entries.set(key, comparison);
  }

  get size(): number {
    return this.entries.size;
  }
}

/** The partner chooser's entry: "{two-digit version number} · {moment}". */
export function partnerOptionText(index: number, createdAt: number): string {
  return `${String(index + 1).padStart(2, "0")} · ${formatMoment(createdAt)}`;
}

export type DiffViewKind = "TEXT" | "IMAGE" | "NOTE";

/** Text hunks first; an image result with a difference image; otherwise a line of text. */
export function diffViewKind(comparison: Pick<SnapshotComparison, "text" | "kind" | "diff_url">): DiffViewKind {
  if (comparison.text) return "TEXT";
  if (comparison.kind === "IMAGE" && comparison.diff_url) return "IMAGE";
  return "NOTE";
}

export function diffNote(comparison: Pick<SnapshotComparison, "unavailable_reason">): string {
  return comparison.unavailable_reason ?? "Nothing to compare visually";
}

export type Layer = "BEFORE" | "AFTER" | "DIFFERENCE";
export const LAYERS: readonly Layer[] = ["BEFORE", "AFTER", "DIFFERENCE"];

/** The legend under BEFORE or AFTER: "{moment} · {size}". */
export function versionLegend(version: Pick<FileSnapshot, "created_at" | "size">): string {
  return `${formatMoment(version.created_at)} · ${formatBytes(version.size)}`;
}

/** "@ {before_start} → {after_start}". */
export function hunkAnchor(hunk: { before_start: number; after_start: number }): string {
  return `@ ${hunk.before_start} → ${hunk.after_start}`;
}

export type LineTone = "added" | "removed" | "context";

export function lineTone(line: Pick<DiffLine, "kind">): LineTone {
  if (line.kind === "ADDED") return "added";
  if (line.kind === "REMOVED") return "removed";
  return "context";
}

/** "+" for an added line, "−" for a removed one, a space otherwise. */
export function lineSign(line: Pick<DiffLine, "kind">): string {
  const tone = lineTone(line);
  return tone === "added" ? "+" : tone === "removed" ? "−" : " ";
}

export const TRUNCATED_NOTE = "Further changes exist but are not shown. The counts above cover the changes shown.";

/** The elapsed time at the head of the analysis: a duration above 0, else "same instant". */
export function elapsedText(elapsedMs: number): string {
  return elapsedMs > 0 ? formatDuration(elapsedMs) : "same instant";
}

export const IDENTICAL_CONTENT_NOTE =
  "These two versions have the same content hash. The bytes are identical, and the object store holds them once.";

export interface Fact {
  label: string;
  value: string;
  title?: string;
  tone?: "grew" | "shrank";
}

/** Earlier, Later, Size and, when the size moved, Change. */
export function commonFacts(
  c: Pick<SnapshotComparison, "before_recorded_at" | "after_recorded_at" | "before_size" | "after_size" | "size_delta">,
): Fact[] {
  const facts: Fact[] = [
    { label: "Earlier", value: formatMoment(c.before_recorded_at) },
    { label: "Later", value: formatMoment(c.after_recorded_at) },
    {
      label: "Size",
      value:
        c.size_delta === 0 ? formatBytes(c.after_size) : `${formatBytes(c.before_size)} → ${formatBytes(c.after_size)}`,
    },
  ];
  if (c.size_delta !== 0) {
    const grew = c.size_delta > 0;
    facts.push({
      label: "Change",
      value: `${grew ? "+" : "−"}${formatBytes(Math.abs(c.size_delta))}`,
      tone: grew ? "grew" : "shrank",
    });
  }
  return facts;
}

/** The colour of the visual gauge's verdict word, by the magnitude in lower case. */
export function magnitudeColour(magnitude: string): string {
  switch (magnitude.toLowerCase()) {
    case "negligible":
    case "minimal":
      return "var(--create)";
    case "minor":
      return "var(--ink)";
    case "substantial":
      return "var(--modify)";
    case "major":
      return "var(--playhead)";
    default:
      return "var(--ink-dim)";
  }
}

export interface BandTick {
  at: number;
  title: string;
}

/** A tick at each band's lower bound but the first band's, titled "{label}: {lower}–{upper}". */
export function bandTicks(bands: readonly MagnitudeBand[]): BandTick[] {
  return bands.slice(1).map((band) => ({ at: band.lower, title: `${band.label}: ${band.lower}–${band.upper}` }));
}

/** The dimensions fact of an image comparison. */
export function dimensionsFact(image: {
  dimensions_changed: boolean;
  before: { width: number; height: number };
  after: { width: number; height: number };
}): Fact {
  if (image.dimensions_changed) {
    return {
      label: "Dimensions",
      value: `${image.before.width}×${image.before.height} → ${image.after.width}×${image.after.height}`,
      title: "The two versions are different shapes, so they were stretched to a common frame before comparison.",
      tone: "grew",
    };
  }
  return { label: "Dimensions", value: `${image.after.width} × ${image.after.height}`, title: "Unchanged." };
}

/** A region's bar: its changed share, at least 1%. */
export function regionFill(changedPercent: number): number {
  return Math.min(100, Math.max(1, changedPercent));
}

/** "IDENTICAL", or the number of changed lines: "{added + removed} LINES". */
export function lineGaugeWord(text: Pick<TextComparison, "identical" | "lines_added" | "lines_removed">): string {
  return text.identical ? "IDENTICAL" : `${text.lines_added + text.lines_removed} LINES`;
}

/** The added share of the split bar, in percent. */
export function addedShare(text: Pick<TextComparison, "lines_added" | "lines_removed">): number {
  return (text.lines_added / Math.max(1, text.lines_added + text.lines_removed)) * 100;
}

/** "Total lines": the later count when unchanged, else "{before} → {after}". */
export function totalLinesText(
  text: Pick<TextComparison, "line_count_delta" | "before_line_count" | "after_line_count">,
): string {
  return text.line_count_delta === 0
    ? String(text.after_line_count)
    : `${text.before_line_count} → ${text.after_line_count}`;
}
