// The fixed texts of the object integrity block, its repair plan and outcome, and the
// maintenance lines.

import { formatLocalInstant } from "../format/format";
import type { IntegrityState, MaintenanceLogEntry, RepairCandidate, RepairResult } from "../ipc/types";
import { integrityLook } from "./integrityStates";

export const REPAIR_SCOPE_BANNER = "THIS CHANGES STORAGE ONLY";
export const REPAIR_SCOPE_LINES = ["No file history changes.", "No snapshot changes.", "No archaeology relationships change."];
export const REFUSAL_MEANING = "NO SAFE REPAIR SOURCE KELVORAN will not reconstruct this object from unverified bytes.";
export const MAINTENANCE_CAVEAT =
  "Storage maintenance. These entries are not part of your file history, nothing was edited, and no version was created.";
export const RELEASE_BANNER = "THIS ACTION CHANGES NOTHING YET";

const CANDIDATE_KINDS: Record<string, string> = { WATCHED_FILE: "WATCHED FILE", ANALYSED_ARTIFACT: "ANALYSED ARTIFACT" };

export function candidateKindLabel(kind: string): string {
  return CANDIDATE_KINDS[kind] ?? kind;
}

/** "WATCHED FILE: Studio / a.png". */
export function candidateLine(candidate: RepairCandidate): string {
  return `${candidateKindLabel(candidate.kind)}: ${candidate.description}`;
}

export function candidateVerdict(candidate: RepairCandidate): string {
  if (candidate.integrity?.state === "VERIFIED") return "SHA-256 matches the identity being repaired.";
  return `${integrityLook(candidate.integrity).label}, cannot be used.`;
}

export function maintenanceSentence(entry: MaintenanceLogEntry): string {
  const from = entry.source !== null && entry.source !== undefined ? ` from ${entry.source}` : "";
  return `KELVORAN ${entry.succeeded ? "rebuilt" : "attempted to rebuild"} these bytes${from} after finding them ${entry.problem}. Verification afterwards: ${entry.verification}.`;
}

/** The user's locale: numeric year, short month, numeric day, two-digit hour and minute. */
export const maintenanceInstant = formatLocalInstant;

export interface Assurance {
  label: string;
  held: boolean;
}

/** The outcome's three assurances: only the first depends on the result. */
export function repairAssurances(result: RepairResult): Assurance[] {
  return [
    { label: "Object verified", held: result.verified_after?.state === "VERIFIED" },
    { label: "History unchanged", held: true },
    { label: "Custody unchanged", held: true },
  ];
}

/** Whether "Find a repair source" is offered for the state shown. */
export function offersRepairSearch(state: IntegrityState): boolean {
  return state.state === "CORRUPT" || state.state === "MISSING";
}

export function releaseLine(shortIdentity: string): string {
  return `Releasing deletes nothing. Content left with no reason becomes collectible at a sweep you run separately, ${shortIdentity} stays on disk until then.`;
}
