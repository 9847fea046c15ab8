// The answers of the preservation commands: sets as stored and as listed with their standing.

export type PreservationSource = "MANUAL" | "CONTINUITY_PATH";
export type RecordedGrade = "FACT" | "TEMPORAL" | "INFERRED" | "POSSIBLE" | "UNKNOWN";
export type MemberStatus = "SECURED" | "RECORDED_BUT_UNAVAILABLE";
export type Completeness = "AVAILABLE_MEMBERS" | "REQUIRE_COMPLETE_PATH";

export interface PreservedRelation {
  from: string;
  to: string;
  recorded_grade: RecordedGrade;
  recorded_at_version: number;
  recorded_analysis_version: number | null;
  recorded_summary: string;
}

export interface PreservationMember {
  content_hash: string;
  available_at_creation: boolean;
  position: number;
}

export interface PreservationSet {
  id: string;
  label: string;
  source_kind: PreservationSource;
  source_version: number;
  subject_hash: string | null;
  evidence: PreservedRelation[];
  members: PreservationMember[];
  created_at: number;
}

export interface ListedMember {
  content_hash: string;
  position: number;
  available_at_creation: boolean;
  status: MemberStatus;
  other_holders: number;
}

export interface ListedPreservation {
  set: PreservationSet;
  members: ListedMember[];
  secured: number;
  unavailable: number;
}

export interface PathSelection {
  nodes: string[];
  subject_hash?: string | null;
}

export type PreservationResult =
  | ({ kind: "PRESERVED" } & ListedPreservation)
  | { kind: "INCOMPLETE"; missing: string[]; statement: string };
