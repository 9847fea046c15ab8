// The words and arithmetic of the SOURCES and TRAIL lenses: grade groups and their blurbs, the
// candidate's relation and direction lines, its marks, the collapse ratio and the cascade rows,
// the sweep's counts, and the trail's selection and step facts.
import { formatBytes } from "../format/format";
import { cut } from "./memoryVocabulary";
import type { GradeName, Hypothesis, Residual, SurveyFinding, SweepStats, TrailStage } from "./types";
import { transformLabel, type Fact } from "./vocabulary";

export const GRADE_BLURBS: Record<GradeName, string> = {
  FACT: "Proven. A cryptographic hash, a decoded pixel, or something KELVORAN did itself.",
  TEMPORAL: "Known only from sequence or timing. Says when, and nothing about cause.",
  INFERRED: "Deterministic measurement that passed the strong threshold for its test. Reproducible, and still a deduction.",
  POSSIBLE:
    "Real evidence that did not reach the threshold. Not a failure, the honest answer to most questions about an image that arrived from elsewhere.",
  UNKNOWN: "The question was asked and the evidence does not support an answer.",
};

/** The grades the SOURCES lens lists, in its order; findings of any other grade are not shown. */
const SOURCE_GRADES: GradeName[] = ["FACT", "INFERRED", "POSSIBLE", "UNKNOWN"];

export interface FindingGroup {
  grade: GradeName;
  findings: SurveyFinding[];
}

/** Findings by grade in the lens's order, each group in the given order, empty groups left out. */
export function groupFindings(findings: SurveyFinding[]): FindingGroup[] {
  return SOURCE_GRADES.map((grade) => ({ grade, findings: findings.filter((f) => f.grade === grade) })).filter(
    (group) => group.findings.length > 0,
  );
}

const RELATION_PHRASES: Record<string, string> = {
  DUPLICATE_OF: "is the same bytes as",
  REENCODED_FROM: "is a re-encoding of",
  RESIZED_FROM: "is a resize of",
  CROPPED_FROM: "is a crop of",
  TRANSFORMED_FROM: "is a transformation of",
  PARTIAL_MATCH: "shares a region with",
  DERIVED_FROM: "is derived from",
  POSSIBLY_DERIVED_FROM: "may be derived from",
};

/** What a relation says of "this image" towards the other one: "is a resize of". */
export function relationPhrase(relation: string | null | undefined): string {
  if (relation === null || relation === undefined) return "has no established relationship to";
  return Object.prototype.hasOwnProperty.call(RELATION_PHRASES, relation) ? RELATION_PHRASES[relation] : "is related to";
}

/** "this image is a resize of it": the subject ("this image") against the candidate ("it"). */
export function relationLine(relation: string | null | undefined): string {
  return `this image ${relationPhrase(relation)} it`;
}

export function directionPhrase(direction: string | null | undefined): string {
  if (direction === "CANDIDATE_IS_EARLIER") return "This one came later";
  if (direction === "CANDIDATE_IS_LATER") return "This one came first";
  return "Neither can be placed before the other";
}

/** A path shown on one line: cut with an ellipsis after 52 characters. */
export function shortPath(path: string): string {
  return cut(path, 52);
}

const known = (v: number | null | undefined): v is number => v !== null && v !== undefined;

/** "640 x 480" when both sides are known, else null. */
export function dimensionsText(width: number | null | undefined, height: number | null | undefined): string | null {
  return known(width) && known(height) ? `${width} x ${height}` : null;
}

export interface Mark {
  label: string;
  /** UNKNOWN: struck through and faint. */
  struck: boolean;
  /** " ?" after a POSSIBLE label. */
  suffix: string;
}

export function hypothesisMark(h: Pick<Hypothesis, "kind" | "grade" | "headline">): Mark {
  return {
    label: transformLabel(h.kind, h.headline),
    struck: h.grade === "UNKNOWN",
    suffix: h.grade === "POSSIBLE" ? " ?" : "",
  };
}

/**
 * How much of the raw difference normalisation explained: 1 − the smallest applicable mean
 * difference ÷ RAW's. None without a RAW row that has a positive mean difference, or with fewer
 * than two applicable rows that have one.
 */
export function collapseRatio(cascade: Residual[]): number | null {
  const raw = cascade.find((row) => row.stage === "RAW");
  const measured = cascade.filter((row) => row.applicable && known(row.mean_difference));
  if (!raw || !known(raw.mean_difference) || measured.length < 2 || raw.mean_difference <= 0) return null;
  const smallest = Math.min(...measured.map((row) => row.mean_difference as number));
  return 1 - smallest / raw.mean_difference;
}

export function collapseText(ratio: number): string {
  return `difference fell ${Math.round(ratio * 100)}% under normalisation`;
}

/** A cascade row's bar: none when it did not apply or has no difference, else the difference ÷ 255 in 0..1. */
export function cascadeFill(row: Residual): number | null {
  if (!row.applicable || !known(row.mean_difference)) return null;
  return Math.min(1, Math.max(0, row.mean_difference / 255));
}

/** The bar's width as a CSS percentage: never less than 0.5 % so that a zero still shows. */
export function fillWidth(fill: number): string {
  return `${Math.max(0.5, fill * 100)}%`;
}

/** "12.34 / 255 · 4.5% of the frame". */
export function cascadeValue(row: Residual): string {
  const difference = `${(row.mean_difference ?? 0).toFixed(2)} / 255`;
  return known(row.difference_percent) ? `${difference} · ${row.difference_percent.toFixed(1)}% of the frame` : difference;
}

/** The counts of a sweep, in the summary's order. */
export function sweepCounts(sweep: SweepStats): Fact[] {
  return [
    { term: "Files seen", value: String(sweep.files_seen) },
    { term: "Images opened", value: String(sweep.files_opened) },
    { term: "Fingerprinted", value: String(sweep.files_fingerprinted) },
    { term: "Passed the first pass", value: String(sweep.passed_prefilter) },
    { term: "Skipped, not an image", value: String(sweep.skipped_by_extension) },
    { term: "Skipped, too large", value: String(sweep.skipped_too_large) },
    { term: "Skipped, unreadable", value: String(sweep.skipped_unreadable) },
    { term: "Skipped, would not decode", value: String(sweep.skipped_undecodable) },
    { term: "Read", value: formatBytes(sweep.bytes_read) },
    { term: "Took", value: `${(sweep.elapsed_ms / 1000).toFixed(1)}s` },
  ];
}

/** What the summary says in the archaeology accent under its counts: stopped, truncated, noted. */
export function sweepCaveats(sweep: SweepStats, note: string | null | undefined): string[] {
  const caveats: string[] = [];
  if (sweep.cancelled) {
    caveats.push("This sweep was stopped before it finished. Anything not listed was not ruled out, it was not examined.");
  }
  if (sweep.truncation_reason) caveats.push(sweep.truncation_reason);
  if (note) caveats.push(note);
  return caveats;
}

/**
 * The trail's selection: a chosen index stands while the trail it was chosen on (its subject
 * and its number of stages) stands; otherwise the last stage. Always clamped into the stages.
 */
export interface TrailChoice {
  trailKey: string;
  index: number;
}

export function trailKey(subjectId: string, count: number): string {
  return `${count}:${subjectId}`;
}

export function shownStage(choice: TrailChoice | null, key: string, count: number): number {
  const wanted = choice !== null && choice.trailKey === key ? choice.index : count - 1;
  return Math.min(Math.max(wanted, 0), Math.max(count - 1, 0));
}

/** What changed from the stage before the selected one; none for the first stage. */
export function stepFacts(stages: TrailStage[], index: number): Fact[] {
  if (index <= 0 || index >= stages.length) return [];
  const before = stages[index - 1];
  const stage = stages[index];
  const facts: Fact[] = [];
  const was = dimensionsText(before.width, before.height);
  const now = dimensionsText(stage.width, stage.height);
  if (was !== null && now !== null && was !== now) {
    facts.push({ term: "Canvas", value: `${was} → ${now}` });
    if (before.width && stage.width) facts.push({ term: "Scale", value: `${((stage.width as number) / (before.width as number)).toFixed(3)}x` });
  }
  if (stage.kind) facts.push({ term: "Transformation", value: transformLabel(stage.kind, stage.kind) });
  facts.push({ term: "Evidence", value: stage.grade });
  facts.push({ term: "Position in the sequence", value: stage.position_is_evidenced ? "measured" : "conventional order only" });
  return facts;
}
