// Answer shape of the memory search, exactly as the engine writes it.
import type { GradeName, TransformReport } from "../archaeology/types";

export type MatchBasis = "BYTE_IDENTITY" | "MEASURED" | "UNVERIFIABLE";

/** One recorded version holding a matched content. */
export interface Occurrence {
  snapshot_id: string;
  project_id: string;
  project_name: string;
  file_id: string;
  path_at_the_time: string;
  current_path: string | null;
  file_deleted: boolean;
  recorded_at: number;
  size: number;
  content_retained: boolean;
}

export interface ContextEvent {
  event_id: string;
  event_type: string;
  evidence: string;
  at: number;
  path: string;
  snapshot_id: string | null;
  is_the_match: boolean;
  offset_ms: number;
}

/** The events of the anchor's file around the matched moment. */
export interface MatchContext {
  file_id: string;
  project_id: string;
  project_name: string;
  before: ContextEvent[];
  at_the_match: ContextEvent | null;
  after: ContextEvent[];
  total_events: number;
  caveat: string;
}

export interface MatchVerdict {
  grade: GradeName;
  basis: MatchBasis;
  relation: string | null;
  summary: string;
  report: TransformReport | null;
  reduction_reason: string;
  reduction_strength: number;
  unavailable: string | null;
}

export interface MemoryMatch {
  content_hash: string;
  anchor: Occurrence;
  occurrences: Occurrence[];
  occurrence_total: number;
  context: MatchContext;
  verdict: MatchVerdict;
}

export interface MemoryRankingEntry {
  content_hash: string;
  position: number;
  above_the_next: string[];
  statement: string;
}

export interface MemoryAccounting {
  corpus_size: number;
  scalar_survivors: number;
  signal_survivors: number;
  cascade_comparisons: number;
  unverifiable: number;
  dropped_at_scalar: number;
  dropped_at_signal: number;
  dropped_at_results: number;
  cancelled: boolean;
  elapsed_ms: number;
}

export interface MemorySearchReport {
  artifact_id: string;
  scope_statement: string;
  matches: MemoryMatch[];
  ranking: MemoryRankingEntry[];
  accounting: MemoryAccounting;
  coverage_note: string | null;
  memory_version: number;
}
