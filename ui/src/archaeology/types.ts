// The shapes of the investigation and the survey the archaeology view reads (get_investigation,
// survey_sources).
import type { ArtifactView } from "../ipc/types";

export type GradeName = "FACT" | "TEMPORAL" | "INFERRED" | "POSSIBLE" | "UNKNOWN";

export interface EvidenceLine {
  label: string;
  value: string;
  derivation: string;
}

export interface Residual {
  stage: string;
  note: string;
  mean_difference: number | null;
  difference_percent: number | null;
  applicable: boolean;
}

/** Where two images were found to overlap. */
export interface Alignment {
  correlation: number;
  x: number;
  y: number;
  width: number;
  height: number;
  coverage: number;
  scale: number;
  needle_trim?: unknown;
}

export interface Hypothesis {
  kind: string;
  grade: GradeName;
  headline: string;
  explanation: string;
  evidence: EvidenceLine[];
  direction: string;
  region?: Alignment | null;
}

export interface TransformReport {
  cascade: Residual[];
  hypotheses: Hypothesis[];
  relation: string | null;
  grade: GradeName;
  direction: string;
  summary: string;
  subject: Fingerprint;
  candidate: Fingerprint;
  analysis_version: number;
}

export interface SurveyFinding {
  candidate: ArtifactView;
  relation_id: string | null;
  relation: string | null;
  relation_label: string;
  grade: GradeName;
  summary: string;
  report: TransformReport;
  prefilter_reason: string | null;
}

export interface MetadataRecord {
  group: string;
  key: string;
  value: string;
}

export interface ContainerReport {
  format_label: string;
  byte_size: number;
  width: number | null;
  height: number | null;
  bit_depth: number | null;
  colour_model: string | null;
  declared_alpha: boolean | null;
  interlaced: boolean | null;
  animated: boolean;
  frame_count: number | null;
  compression: string | null;
  jpeg_quantisation: { estimated_quality: number | null; subsampling: string | null; luminance_sum: number } | null;
  icc_profile: string | null;
  has_xmp: boolean;
  has_iptc: boolean;
  has_exif: boolean;
  has_gps: boolean;
  embedded_thumbnail: boolean;
  records: MetadataRecord[];
  notes: string[];
  truncated: boolean;
}

export interface Fingerprint {
  ahash: string;
  dhash: string;
  phash: string;
  mean_luminance: number;
  chroma_spread: number;
  edge_density: number;
  transparent_fraction: number;
}

export interface TrailStage {
  index: number;
  label: string;
  grade: GradeName;
  detail: string;
  artifact_id: string | null;
  width: number | null;
  height: number | null;
  kind: string | null;
  position_is_evidenced: boolean;
  evidence: EvidenceLine[];
}

export interface InvestigationTrail {
  subject_id: string;
  stages: TrailStage[];
  order_is_evidenced: boolean;
  caveat: string;
  analysis_version: number;
}

export interface Investigation {
  artifact: ArtifactView;
  provenance: { observed_locally: boolean; project_id: string | null; recorded_events: number; statement: string };
  container: ContainerReport;
  fingerprint: Fingerprint | null;
  findings: SurveyFinding[];
  trail: InvestigationTrail;
  coverage_note: string | null;
  analysis_version: number;
}

/** The account of a survey's walk (survey_sources), keys in the reply's order. */
export interface SweepStats {
  roots: string[];
  files_seen: number;
  files_opened: number;
  files_fingerprinted: number;
  skipped_by_extension: number;
  skipped_too_large: number;
  skipped_unreadable: number;
  skipped_undecodable: number;
  bytes_read: number;
  passed_prefilter: number;
  truncated: boolean;
  truncation_reason: string | null;
  cancelled: boolean;
  elapsed_ms: number;
}

/** The reply of survey_sources. */
export interface SurveyReport {
  subject: ArtifactView;
  findings: SurveyFinding[];
  sweep: SweepStats;
  results_note: string | null;
  analysis_version: number;
}

export type LensName = "MEMORY" | "CONTINUITY" | "SOURCES" | "EVIDENCE" | "TRAIL";
export const LENSES: LensName[] = ["MEMORY", "CONTINUITY", "SOURCES", "EVIDENCE", "TRAIL"];
