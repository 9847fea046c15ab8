// The restore plan's verdict and what it lets the user do, and the texts of a restore.

import { formatBytes, shortHash } from "../format/format";
import type { RestoreConflict, RestoreMode, RestorePlan, RestoreResult } from "../ipc/types";

/** safe: an in-place restore is offered; conflict: only a copy or an overwrite; impossible: nothing. */
export type VerdictStyle = "safe" | "conflict" | "impossible";

export interface Verdict {
  headline: string;
  style: VerdictStyle;
}

export const VERDICTS: Record<RestoreConflict, Verdict> = {
  NONE: { headline: "Safe to restore", style: "safe" },
  TARGET_MISSING: { headline: "This file is not on disk", style: "safe" },
  TARGET_MODIFIED: { headline: "The file has changed outside KELVORAN", style: "conflict" },
  PATH_REOCCUPIED: { headline: "A different file now has this name", style: "conflict" },
  TARGET_NOT_A_FILE: { headline: "Something else occupies this path", style: "conflict" },
  CONTENT_UNAVAILABLE: { headline: "These bytes are not retained", style: "impossible" },
};

/** A conflict this page does not know is treated as a conflict: never offered in place. */
export function verdictOf(conflict: string): Verdict {
  return Object.hasOwn(VERDICTS, conflict)
    ? VERDICTS[conflict as RestoreConflict]
    : { headline: conflict, style: "conflict" };
}

export interface RestoreChoices {
  /** The label of the in-place restore, or null when it is not offered. */
  inPlace: "Restore" | "Bring it back" | null;
  copy: boolean;
  overwrite: boolean;
}

export function restoreChoices(plan: Pick<RestorePlan, "conflict" | "target_is_deleted">): RestoreChoices {
  const { style } = verdictOf(plan.conflict);
  return {
    inPlace: style === "safe" ? (plan.target_is_deleted ? "Bring it back" : "Restore") : null,
    copy: style !== "impossible",
    overwrite: style === "conflict",
  };
}

export type RestoreView = "DONE" | "FAILED" | "WAITING" | "PLAN";

/**
 * Which view the panel shows, first that applies: the outcome of a restore; a failure with no plan
 * to show; the wait for a plan; the plan itself (with any error of a failed apply above its choices).
 */
export function restoreView(state: { result: unknown; plan: unknown; error: string | null }): RestoreView {
  if (state.result !== null) return "DONE";
  if (state.plan === null) return state.error !== null ? "FAILED" : "WAITING";
  return "PLAN";
}

/** "12.4 KB · 3f9a0c1b2d4e": what is on disk at the target, or "not on disk". */
export function overText(plan: Pick<RestorePlan, "current_hash" | "current_size">): string {
  if (plan.current_hash === null || plan.current_hash === undefined) return "not on disk";
  return `${formatBytes(plan.current_size ?? 0)} · ${shortHash(plan.current_hash)}`;
}

export function restoringText(plan: Pick<RestorePlan, "size" | "content_hash">): string {
  return `${formatBytes(plan.size)} · ${shortHash(plan.content_hash)}`;
}

/** The status-bar notice after a restore. */
export function restoreNotice(mode: RestoreMode, writtenPath: string): string {
  return mode === "COPY"
    ? `Wrote a copy to ${writtenPath}.`
    : `Restored ${writtenPath} and verified it on disk.`;
}

/** The line of the done view under "Restored". */
export function doneLine(result: Pick<RestoreResult, "mode">): string {
  return result.mode === "COPY"
    ? "Written as a new file. Nothing was replaced."
    : "The file on disk was replaced and re-read to confirm.";
}

export const OVERWRITE_WARNING =
  "This will overwrite what is on disk now. That content is not recorded anywhere, so it cannot be brought back.";
export const NOTHING_TO_WRITE =
  "There is nothing to write. This version's bytes were released or never retained; the record of what it was remains.";
export const CLOSING_ASSURANCE =
  "Whatever you choose, the versions recorded after this one stay exactly where they are. A restore adds to the timeline.";
export const DONE_ASSURANCE =
  "The versions that came after are untouched. This restore is now part of the timeline.";
