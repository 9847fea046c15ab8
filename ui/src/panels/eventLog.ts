// What the activity log shows: day runs, and one row's path, tooltip and meta.

import { fileNameOf, formatBytes, formatCount, formatDay } from "../format/format";
import type { HistoryEvent } from "../ipc/types";

export const EVENT_WORDS: Record<string, string> = {
  CREATE: "created",
  MODIFY: "modified",
  DELETE: "deleted",
  RENAME: "renamed",
  RESTORE: "restored",
};

export function eventWord(type: string): string {
  return EVENT_WORDS[type] ?? type.toLowerCase();
}

export interface EvidenceTag {
  tag: string;
  tooltip: string;
}

/** What the record rests on, when it is not the watcher's own report. */
export const EVIDENCE_TAGS: Record<string, EvidenceTag> = {
  RESTORE: {
    tag: "RESTORE",
    tooltip:
      "KELVORAN performed this write itself, at your instruction, and verified the result byte for byte. The strongest evidence there is.",
  },
  SCAN: {
    tag: "SCAN",
    tooltip:
      "Found by comparing the folder against the record. The change is real; the time shown is the file's own modification time, not a moment KELVORAN witnessed.",
  },
  CONTENT_MATCH: {
    tag: "INFERRED",
    tooltip:
      "Recognised as a move because byte-identical content appeared at a new path just as the old one disappeared. Deterministic, but the operating system did not report it as a rename.",
  },
};

export function evidenceTag(evidence: string): EvidenceTag | null {
  return EVIDENCE_TAGS[evidence] ?? null;
}

export const DEDUP_TAG: EvidenceTag = {
  tag: "DEDUP",
  tooltip: "This content already existed in the object store, so no new bytes were written to disk.",
};

export interface DayRun<E> {
  day: string;
  events: E[];
}

/** Consecutive events of the same day, in list order; a day met again later opens a new run. */
export function dayRuns<E extends Pick<HistoryEvent, "timestamp">>(
  events: readonly E[],
  dayOf: (t: number) => string = formatDay,
): DayRun<E>[] {
  const runs: DayRun<E>[] = [];
  for (const event of events) {
    const day = dayOf(event.timestamp);
    const last = runs.at(-1);
    if (last && last.day === day) last.events.push(event);
    else runs.push({ day, events: [event] });
  }
  return runs;
}

type RowEvent = Pick<HistoryEvent, "event_type" | "path" | "previous_path" | "new_path">;

export interface RowPath {
  text: string;
  struck: boolean;
}

/**
 * A rename reads "old name → new name"; a move into another folder under the same name shows the
 * paths with their folders, or the row would read "name → name". Anything else shows its whole
 * path.
 */
export function rowPath(event: RowEvent): RowPath {
  if (event.event_type === "RENAME") {
    const before = event.previous_path ?? "";
    const after = event.new_path ?? event.path;
    const from = fileNameOf(before);
    const to = fileNameOf(after);
    if (from === to && before !== after) return { text: `${before} → ${after}`, struck: false };
    return { text: `${from} → ${to}`, struck: false };
  }
  return { text: event.path, struck: event.event_type === "DELETE" };
}

export function rowTooltip(event: RowEvent): string {
  if (event.event_type === "RENAME") return `${event.previous_path ?? ""} → ${event.new_path ?? event.path}`;
  return event.path;
}

export type MetaItem =
  | { kind: "dedup"; text: string; tooltip: string }
  | { kind: "evidence"; text: string; tooltip: string }
  | { kind: "size"; text: string }
  | { kind: "word"; text: string };

export function rowMeta(
  event: Pick<HistoryEvent, "event_type" | "evidence" | "size" | "deduplicated">,
): MetaItem[] {
  const items: MetaItem[] = [];
  if (event.deduplicated) items.push({ kind: "dedup", text: DEDUP_TAG.tag, tooltip: DEDUP_TAG.tooltip });
  const evidence = evidenceTag(event.evidence);
  if (evidence) items.push({ kind: "evidence", text: evidence.tag, tooltip: evidence.tooltip });
  if (event.size !== null && event.size !== undefined && event.event_type !== "RENAME") {
    items.push({ kind: "size", text: formatBytes(event.size) });
  }
  items.push({ kind: "word", text: eventWord(event.event_type) });
  return items;
}

/** The count beside the log's title. */
export function logCount(count: number): string {
  return count === 0 ? "none" : `${formatCount(count)} shown`;
}

export const LOG_TEXTS = {
  title: "Activity",
  empty: "Nothing recorded yet.",
  emptyHint: "Create, edit or rename a file in the watched folder.",
} as const;
