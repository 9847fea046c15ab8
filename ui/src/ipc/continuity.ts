// Answer shapes of the continuity trace, exactly as the engine writes them (every key present,
// nothing as null).
import type { GradeName, TransformReport } from "../archaeology/types";
import type { Occurrence } from "./memory";

export type RelationName =
  | "DUPLICATE_OF"
  | "REENCODED_FROM"
  | "RESIZED_FROM"
  | "CROPPED_FROM"
  | "TRANSFORMED_FROM"
  | "PARTIAL_MATCH"
  | "DERIVED_FROM"
  | "POSSIBLY_DERIVED_FROM";
export type DirectionName = "CANDIDATE_IS_EARLIER" | "CANDIDATE_IS_LATER" | "UNDETERMINED";
export type PathDirectionName = "FAR_END_IS_EARLIER" | "FAR_END_IS_LATER" | "UNDETERMINED";
export type PathConflictName = "CONTRADICTION" | "UNORIENTED";
export type AmbiguityKind = "AMBIGUOUS_DIRECTION" | "MULTIPLE_ANCESTORS" | "TEMPORAL_TENSION" | "UNORIENTED_CHAIN";
export type UnavailableReason = "RELEASED" | "UNVERIFIABLE" | "UNREADABLE";

/** The subject's own content, when it was recorded within the scope. */
export interface ContinuityAnchor {
  content_hash: string;
  occurrences: Occurrence[];
  occurrence_total: number;
  earliest_at: number;
  statement: string;
}

export interface ContentNode {
  content_hash: string;
  is_subject: boolean;
  occurrences: Occurrence[];
  occurrence_total: number;
  earliest_at: number | null;
  projects: string[];
  depth: number;
}

/** One measured relation; `from` was the node being expanded. */
export interface MeasuredEdge {
  id: string;
  from: string;
  to: string;
  grade: GradeName;
  basis: "MEASURED";
  relation: RelationName;
  direction: DirectionName;
  summary: string;
  report: TransformReport;
  reduction_reason: string;
}

export interface PathHop {
  edge_id: string;
  from: string;
  to: string;
  grade: GradeName;
  relation: RelationName;
  direction: DirectionName;
  reversed: boolean;
  summary: string;
}

export interface ContinuityPath {
  id: string;
  nodes: string[];
  hops: PathHop[];
  destination: string;
  grade: GradeName;
  direction: { direction: PathDirectionName; conflict: PathConflictName | null };
  statement: string;
  /** Only one-step paths carry one. */
  relation: RelationName | null;
  destination_earliest_at: number | null;
}

export interface PathRanking {
  path_id: string;
  position: number;
  reasons: string[];
  evidence: string | null;
}

export interface Ambiguity {
  kind: AmbiguityKind;
  involves: string[];
  statement: string;
}

export interface UnavailableEvidence {
  content_hash: string;
  occurrence_total: number;
  reason: UnavailableReason;
  statement: string;
}

export interface ContinuityAccounting {
  corpus_size: number;
  scalar_survivors: number;
  signal_survivors: number;
  investigations: number;
  cascade_cache_hits: number;
  graph_nodes: number;
  graph_edges: number;
  paths_explored: number;
  cycles_avoided: number;
  paths_returned: number;
  unavailable_candidates: number;
  dropped_at_frontier: number;
  dropped_at_neighbours: number;
  truncated_at_depth: number;
  dropped_per_destination: number;
  dropped_at_results: number;
  investigation_budget_exhausted: boolean;
  path_budget_exhausted: boolean;
  cancelled: boolean;
  elapsed_ms: number;
}

export interface ContinuityReport {
  artifact_id: string;
  subject_hash: string;
  scope_statement: string;
  anchor: ContinuityAnchor | null;
  content_nodes: ContentNode[];
  measured_edges: MeasuredEdge[];
  continuity_paths: ContinuityPath[];
  ranking: PathRanking[];
  ambiguities: Ambiguity[];
  unavailable_evidence: UnavailableEvidence[];
  accounting: ContinuityAccounting;
  coverage_note: string | null;
  continuity_version: number;
  analysis_version: number;
}

/** The payload of "kelvoran://continuity-progress". */
export interface ContinuityProgress {
  phase: "READING THE INDEX" | "TRACING" | "BUILDING PATHS";
  depth: number;
  done: number;
  total: number;
}
