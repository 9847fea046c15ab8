// The fixed texts and arithmetic of the memory recall lens.
import type { MatchBasis, MemoryMatch, Occurrence } from "../ipc/memory";

export const BASIS_BLURBS: Record<MatchBasis, string> = {
  BYTE_IDENTITY: "The same bytes. A cryptographic fact, not a judgement about how alike two pictures look.",
  MEASURED:
    "Deterministic measurement over the pixels of both. A deduction, reproducible, and not something KELVORAN watched happen.",
  UNVERIFIABLE:
    "The occurrence is recorded; its bytes are not retained or could not be verified, so nothing could be compared. Untested, which is different from weak.",
};

export function verdictLine(basis: MatchBasis, relation: string | null): string {
  if (basis === "BYTE_IDENTITY") return "The same bytes as this image";
  if (basis === "UNVERIFIABLE") return "Recorded, but no longer testable";
  if (relation === null) return "Measured: nothing conclusive";
  return `Measured: ${relation.replace(/_/g, " ").toLowerCase()}`;
}

export interface LineStyle {
  dash: string | null;
  width: number;
  opacity: number;
  suffix: string;
}

export function lineStyle(grade: string): LineStyle {
  switch (grade) {
    case "FACT":
      return { dash: null, width: 2.4, opacity: 1, suffix: "" };
    case "INFERRED":
      return { dash: "7 4", width: 1.7, opacity: 0.92, suffix: "" };
    case "POSSIBLE":
      return { dash: "2 5", width: 1.1, opacity: 0.7, suffix: " ?" };
    default:
      return { dash: "1 6", width: 1, opacity: 0.45, suffix: " ?" };
  }
}

export function occurrenceLine(o: Occurrence): string {
  const head = `${o.project_name} / ${o.path_at_the_time}`;
  if (!o.content_retained) return `${head}, recorded, content since released`;
  if (o.file_deleted) return `${head}, recorded, file since deleted`;
  return head;
}

/** Horizontal places of the anchors, in match order: 70 + relative position × 860. */
export function anchorPlaces(matches: MemoryMatch[]): number[] {
  if (matches.length === 0) return [];
  const times = matches.map((m) => m.anchor.recorded_at);
  const earliest = Math.min(...times);
  const span = Math.max(...times) - earliest;
  return times.map((t) => 70 + (span <= 0 ? 0.5 : (t - earliest) / span) * 860);
}

export function offsetPhrase(offsetMs: number): string {
  if (offsetMs === 0) return "the matched version";
  const d = Math.abs(offsetMs) / 1000;
  let amount: string;
  if (d < 90) amount = `${Math.round(d)} seconds`;
  else if (d < 5400) amount = `${Math.round(d / 60)} minutes`;
  else if (d < 172800) amount = `${Math.round(d / 3600)} hours`;
  else amount = `${Math.round(d / 86400)} days`;
  return `${amount} ${offsetMs > 0 ? "later" : "earlier"}`;
}

export function reductionRatio(corpusSize: number, compared: number): number | null {
  if (corpusSize <= 0) return null;
  return 1 - compared / corpusSize;
}

export function searchNotice(count: number): string {
  if (count === 0) return "Nothing in recorded memory connects to this image.";
  return `${count} ${count === 1 ? "connection" : "connections"} found in recorded memory.`;
}

export function cut(text: string, keep: number): string {
  return text.length > keep + 1 ? `${text.slice(0, keep)}…` : text;
}
