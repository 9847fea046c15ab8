// The explanation of a claim as explain_claim writes it.
import type { GradeName } from "../archaeology/types";

export type Claim =
  | { kind: "RELATION"; id: string }
  | { kind: "ANCHOR"; content_hash: string }
  | { kind: "OCCURRENCE"; snapshot_id: string }
  | { kind: "PRESERVATION"; id: string };

export type EvidenceLevel = "RECORD" | "MEASUREMENT" | "DEDUCTION";

export interface IntegrityStateView {
  state: "VERIFIED" | "CORRUPT" | "MISSING" | "UNTRACKED" | "UNREADABLE" | "UNVERIFIED";
  bytes?: number;
  expected?: string;
  actual?: string;
  reason?: string;
}

export type Reachability = { kind: "OBJECT_STORE" } | { kind: "ANALYSED_SOURCE"; described: string } | { kind: "NOWHERE" };

export interface ExplanationInput {
  content_hash: string;
  role: string;
  integrity: IntegrityStateView;
  reachable: Reachability;
}

export interface ProvenanceRecord {
  kind: string;
  identity: string;
  statement: string;
  at: number | null;
}

export interface Measurement {
  name: string;
  value: string;
  over: string;
  derivation: string;
}

export interface Deduction {
  rule: string;
  inputs: string[];
  result: string;
  grade: GradeName;
}

export type Reproducibility = { state: "REPRODUCIBLE" } | { state: "NOT_REPRODUCIBLE"; because: string[] };

export type Currency =
  | { state: "CURRENT"; version: number }
  | { state: "SUPERSEDED"; recorded: number; current: number }
  | { state: "UNRECORDED"; current: number }
  | { state: "NOT_VERSIONED" };

export interface ExplanationAccounting {
  queries_performed: number;
  objects_verified: number;
  bytes_hashed: number;
  elapsed_ms: number;
}

export interface ProvenanceExplanation {
  claim: Claim;
  headline: string;
  level: EvidenceLevel;
  grade: GradeName | null;
  inputs: ExplanationInput[];
  records: ProvenanceRecord[];
  measurements: Measurement[];
  deductions: Deduction[];
  reproducible: Reproducibility;
  currency: Currency;
  statement: string;
  accounting: ExplanationAccounting;
  explained_at: number;
}
