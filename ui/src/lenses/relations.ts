// What the RELATIONS lens lists: counts by grade, the filter, and the grouping by grade.

import type { Relationship } from "../ipc/types";
import { fileNameOf, formatClock, formatDay, plural } from "../format/format";

export type Grade = "FACT" | "TEMPORAL" | "INFERRED" | "POSSIBLE" | "UNKNOWN";
export type GradeFilter = "ALL" | Grade;

export const GRADE_NOTES: Record<Grade, string> = {
  FACT: "Proven directly by the operating system or by a cryptographic hash. No reasoning involved.",
  INFERRED: "Deduced by deterministic scoring from real but indirect evidence. Reproducible, and still a deduction.",
  TEMPORAL:
    "Known only from sequence or timing. Says when things happened relative to each other and nothing about cause.",
  POSSIBLE:
    "Real evidence that did not reach the threshold for a confident reading. Only image archaeology produces this.",
  UNKNOWN: "The question was asked and the evidence does not support an answer.",
};

/** The grades the lens lists and filters by, in their order. */
export const LISTED_GRADES: readonly Grade[] = ["FACT", "INFERRED", "TEMPORAL"];
const COUNTED_GRADES: readonly Grade[] = ["FACT", "TEMPORAL", "INFERRED", "POSSIBLE", "UNKNOWN"];

const KIND_TEXTS: Record<string, string> = {
  SAME_IDENTITY: "Same file",
  IDENTICAL_CONTENT: "Identical content",
  APPEARED_AFTER: "Appeared after",
  REOCCUPIED_PATH: "Name reused",
};

/** The kind's words, or its tag for a kind this build does not know. */
export function kindText(kind: string): string {
  return KIND_TEXTS[kind] ?? kind;
}

export function gradeCounts(relationships: readonly Relationship[]): Record<Grade, number> {
  const counts = Object.fromEntries(COUNTED_GRADES.map((g) => [g, 0])) as Record<Grade, number>;
  for (const r of relationships) {
    if (r.grade in counts) counts[r.grade as Grade] += 1;
  }
  return counts;
}

export interface RelationGroup {
  grade: Grade;
  relationships: Relationship[];
}

export const touches = (r: Relationship, fileId: string | null): boolean =>
  fileId !== null && (r.from_file_id === fileId || r.to_file_id === fileId);

/**
 * The listed relationships, grouped FACT, INFERRED, TEMPORAL with empty groups dropped; other
 * grades are counted but never listed. With selected-file-only and a selected file, only the
 * relationships that touch it.
 */
export function relationGroups(
  relationships: readonly Relationship[],
  filter: GradeFilter,
  selectedOnly: boolean,
  selectedFileId: string | null,
): RelationGroup[] {
  const kept = relationships.filter(
    (r) => (filter === "ALL" || r.grade === filter) && (!selectedOnly || selectedFileId === null || touches(r, selectedFileId)),
  );
  return LISTED_GRADES.map((grade) => ({ grade, relationships: kept.filter((r) => r.grade === grade) })).filter(
    (g) => g.relationships.length > 0,
  );
}

export function relationsHeading(count: number): string {
  return `${count} ${plural(count, "relationship")}`;
}

/** "JAN 05 14:03": the moment of a relationship, without seconds. */
export function relationInstant(at: number): string {
  return `${formatDay(at)} ${formatClock(at, false)}`;
}

export function nodeName(label: string): string {
  return fileNameOf(label);
}
