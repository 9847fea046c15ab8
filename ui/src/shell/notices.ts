// The status bar's transient notice and the texts the shell's own actions show in it.

import { formatBytes } from "../format/format";
import type { ScanSummary } from "../ipc/types";

/** How long a notice stays, in milliseconds. */
export const NOTICE_MS = 6000;

/** A notice on screen. The serial tells two showings of the same text apart. */
export interface Notice {
  text: string;
  serial: number;
}

/**
 * The notice after the timer of `expired` fired: cleared only when that notice is still the one
 * shown, so a newer notice (even one with the same text) keeps its full time.
 */
export function afterNoticeTimer(current: Notice | null, expired: Notice): Notice | null {
  return current !== null && current.serial === expired.serial ? null : current;
}

/** Files the scan could not take in (unreadable, or named in a way that cannot be recorded) are named only when there are some. */
export function rescanNotice(
  scan: Pick<ScanSummary, "files_seen" | "created" | "modified" | "deleted" | "unchanged"> & { skipped?: number },
): string {
  const files = scan.files_seen === 1 ? "file" : "files";
  const skipped = scan.skipped ? ` · ${scan.skipped} skipped` : "";
  return (
    `Scan: ${scan.files_seen} ${files} seen · ${scan.created} new · ${scan.modified} changed · ` +
    `${scan.deleted} gone · ${scan.unchanged} unchanged${skipped}`
  );
}

export function forgotNotice(projectName: string): string {
  return `Forgot "${projectName}". The folder itself was not touched.`;
}

/** A watcher that would not start at boot: named, so the user knows which project. */
export function startFailedNotice(projectName: string, message: string): string {
  return `${projectName}: ${message}`;
}

export function diagnosticsSavedNotice(bytes: number): string {
  return `Diagnostic report saved (${formatBytes(bytes)})`;
}

/** The failure's own message when it is an object that has one, else the failure as text. */
export function diagnosticsFailedNotice(failure: unknown): string {
  const message =
    typeof failure === "object" && failure !== null && "message" in failure
      ? String((failure as { message: unknown }).message)
      : String(failure);
  return `Could not save the diagnostic report: ${message}`;
}
