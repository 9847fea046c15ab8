// The archive verification block's state machine, headline and figures. A reducer drives it,
// so late or out-of-order messages (a progress event after the report, a second start) cannot
// move it to a wrong state.

import type { IntegrityState, VerificationReport } from "../ipc/types";
import { countedPhrase } from "./integrityStates";

export type VerificationState =
  | { kind: "IDLE" }
  | { kind: "RUNNING"; done: number; total: number | null }
  | { kind: "CANCELLING"; done: number; total: number | null }
  | { kind: "VERIFIED" | "DAMAGED" | "UNREADABLE" | "CANCELLED" | "EMPTY"; report: VerificationReport }
  | { kind: "FAILED"; message: string };

export type VerificationMessage =
  | { type: "start" }
  | { type: "progress"; done: number; total: number }
  | { type: "cancel" }
  | { type: "finished"; report: VerificationReport }
  | { type: "failed"; message: string };

export const IDLE: VerificationState = { kind: "IDLE" };

export function isActive(state: VerificationState): state is Extract<VerificationState, { done: number }> {
  return state.kind === "RUNNING" || state.kind === "CANCELLING";
}

/** The kind a finished report ends in, by its fields alone. */
export function classifyReport(report: VerificationReport): "VERIFIED" | "DAMAGED" | "UNREADABLE" | "CANCELLED" | "EMPTY" {
  if (report.accounting.cancelled) return "CANCELLED";
  if (report.corrupt > 0 || report.missing > 0) return "DAMAGED";
  if (report.unreadable > 0) return "UNREADABLE";
  if (report.accounting.objects_examined === 0) return "EMPTY";
  return "VERIFIED";
}

export function verificationReducer(state: VerificationState, message: VerificationMessage): VerificationState {
  switch (message.type) {
    case "start":
      return isActive(state) ? state : { kind: "RUNNING", done: 0, total: null };
    case "progress":
      return isActive(state) ? { kind: state.kind, done: message.done, total: message.total } : state;
    case "cancel":
      return state.kind === "RUNNING" ? { kind: "CANCELLING", done: state.done, total: state.total } : state;
    case "finished":
      return isActive(state) ? { kind: classifyReport(message.report), report: message.report } : state;
    case "failed":
      return isActive(state) ? { kind: "FAILED", message: message.message } : state;
  }
  return state;
}

export function reportOf(state: VerificationState): VerificationReport | null {
  return "report" in state ? state.report : null;
}

/** none while the total is unknown; 1 for a total of 0; else done / total, at most 1. */
export function progressFraction(state: VerificationState): number | null {
  if (!isActive(state) || state.total === null) return null;
  if (state.total === 0) return 1;
  return Math.min(1, state.done / state.total);
}

/** "123 MB/s", or none when nothing was hashed or no time passed. */
export function readingSpeed(report: VerificationReport): string | null {
  const { bytes_hashed: bytes, elapsed_ms: ms } = report.accounting;
  if (bytes === 0 || ms === 0) return null;
  return `${(bytes / 1_048_576 / (ms / 1000)).toFixed(0)} MB/s`;
}

export function headline(state: VerificationState): string {
  switch (state.kind) {
    case "IDLE":
      return "The whole archive has not been verified in this session.";
    case "RUNNING":
      if (state.total === null) return "Verifying the whole archive. Counting objects.";
      return `Verifying the whole archive. ${state.done.toLocaleString("en-US")} of ${countedPhrase(state.total, "object", "objects")} read.`;
    case "CANCELLING":
      return "Stopping after the object being read now.";
    case "VERIFIED":
      return `VERIFIED. All ${countedPhrase(state.report.verified, "object", "objects")} read in full, and every one matched its SHA-256 identity.`;
    case "DAMAGED": {
      const parts: string[] = [];
      if (state.report.corrupt > 0) parts.push(`${countedPhrase(state.report.corrupt, "object is", "objects are")} corrupt`);
      if (state.report.missing > 0) parts.push(`${countedPhrase(state.report.missing, "object is", "objects are")} missing`);
      return `DAMAGE FOUND. ${parts.join(", and ")}. Each is listed below with what can be done about it.`;
    }
    case "UNREADABLE":
      return `NOT VERIFIED. ${countedPhrase(state.report.unreadable, "object", "objects")} could not be read, so the archive cannot be called verified. Nothing read was found wrong.`;
    case "CANCELLED":
      return `CANCELLED. ${countedPhrase(state.report.accounting.objects_examined, "object was", "objects were")} checked before stopping. Nothing is established about the rest.`;
    case "EMPTY":
      return "Nothing is stored yet, so there was nothing to verify.";
    case "FAILED":
      return `The verification could not run: ${state.message}`;
  }
}

/** The one control: Stop while active (Stopping while cancelling), else Verify. */
export function controlLabel(state: VerificationState): string {
  if (state.kind === "RUNNING") return "Stop";
  if (state.kind === "CANCELLING") return "Stopping";
  return state.kind === "IDLE" ? "Verify whole archive" : "Verify again";
}

export interface AttentionItem {
  contentHash: string;
  shortHash: string;
  integrity: IntegrityState;
}

const NEEDS_ATTENTION = new Set(["CORRUPT", "MISSING", "UNREADABLE"]);

/** The first four and last four characters joined by "…". */
export function endsOfHash(hash: string): string {
  return `${hash.slice(0, 4)}…${hash.slice(-4)}`;
}

export function attentionItems(report: VerificationReport): AttentionItem[] {
  return report.results
    .filter((r) => NEEDS_ATTENTION.has(r.integrity?.state))
    .map((r) => ({ contentHash: r.content_hash, shortHash: endsOfHash(r.content_hash), integrity: r.integrity }));
}

/** The failure text of a rejected call: an error object's message, else the value as text. */
export function failureText(reason: unknown): string {
  if (reason !== null && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}
