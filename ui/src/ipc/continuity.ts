// Answer shapes of the continuity commands and their progress event, exactly as the engine writes
// them: every key is always present, "nothing" is null.
import type { GradeName, TransformReport } from "../archaeology/types";
import type { Occurrence } from "./memory";

export type EdgeDirection = "CANDIDATE_IS_EARLIER" | "CANDIDATE_IS_LATER" | "UNDETERMINED";
export type PathDirection = "FAR_END_IS_EARLIER" | "FAR_END_IS_LATER" | "UNDETERMINED";
export type PathConflict = "CONTRADICTION" | "UNORIENTED";
export type AmbiguityKind = "AMBIGUOUS_DIRECTION" | "UNORIENTED_CHAIN" | "MULTIPLE_ANCESTORS" | "TEMPORAL_TENSION";
export type UnavailableReason = "RELEASED" | "UNVERIFIABLE" | "UNREADABLE";

/** Present only when the subject's own content was recorded within the scope. */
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

export interface MeasuredEdge {
  id: string;
  from: string;
  to: string;
  grade: GradeName;
  basis: "MEASURED";
  relation: string | null;
  direction: EdgeDirection;
  summary: string;
  report: TransformReport;
  reduction_reason: string;
}

export interface PathHop {
  edge_id: string;
  from: string;
  to: string;
  grade: GradeName;
  relation: string | null;
  direction: EdgeDirection;
  reversed: boolean;
  summary: string;
}

export interface PathOrientation {
  direction: PathDirection;
  conflict: PathConflict | null;
}

export interface ContinuityPath {
  id: string;
  nodes: string[];
  hops: PathHop[];
  destination: string;
  grade: GradeName;
  direction: PathOrientation;
  statement: string;
  relation: string | null;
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

export interface ContinuityScale {
  max_depth: number;
  max_investigations: number;
  max_nodes: number;
  max_paths_per_destination: number;
  max_results: number;
  continuity_version: number;
}
