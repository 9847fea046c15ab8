// The words of the memory panel: policy names, the anomalies, the confirming button and the
// notices. Plain functions, so every sentence is checked without a browser.

import { formatBytes, formatCount, plural } from "../format/format";
import type { GarbageCollectionResult, MemoryReport, RetentionPolicy, StoreAudit } from "../ipc/maintenance";

/** The choices the panel offers, in order. The engine refuses a retention of zero days. */
export const POLICY_CHOICES: RetentionPolicy[] = [
  "KEEP_EVERYTHING",
  { KEEP_DAYS: 365 },
  { KEEP_DAYS: 90 },
  { KEEP_DAYS: 30 },
];

export function policyDays(policy: RetentionPolicy): number | null {
  return typeof policy === "object" && policy !== null ? policy.KEEP_DAYS : null;
}

export function samePolicy(a: RetentionPolicy, b: RetentionPolicy): boolean {
  return policyDays(a) === policyDays(b);
}

export function policyName(policy: RetentionPolicy): string {
  const days = policyDays(policy);
  if (days === null) return "Keep everything";
  if (days === 365) return "Keep 1 year";
  return `Keep ${days} days`;
}

export type AnomalyKind = "MISSING_CONTENT" | "LEDGER_DRIFT" | "SIZE_METADATA_MISMATCH";

export interface Anomaly {
  kind: AnomalyKind;
  glyph: string;
  label: string;
  sentence: string;
}

function missingSentence(n: number): string {
  const one = n === 1;
  return (
    `${n} recorded ${one ? "version" : "versions"} no longer ${one ? "has" : "have"} its content on disk. ` +
    `The record of what ${one ? "it was" : "they were"} is intact.`
  );
}

function driftSentence(n: number): string {
  const one = n === 1;
  return (
    `${n} ledger ${one ? "counter" : "counters"} ${one ? "disagrees" : "disagree"} with the real reference count. ` +
    "Collection recomputes them and does not rely on them, so nothing is at risk."
  );
}

function mismatchSentence(n: number): string {
  const one = n === 1;
  return (
    `${n} recorded ${one ? "size" : "sizes"} ${one ? "disagrees" : "disagree"} with the object on disk. ` +
    "That is a wrong number beside the content, not damage to it, whether an object's bytes are still what they " +
    "claim to be is a separate check, and every figure on this screen is measured from the disk rather than from " +
    "those rows."
  );
}

/** The anomalies in their fixed order, each only when its count is above 0. */
export function anomaliesOf(report: MemoryReport, audit: StoreAudit): Anomaly[] {
  const found: Anomaly[] = [];
  if (audit.missing_objects > 0) {
    found.push({ kind: "MISSING_CONTENT", glyph: "✕", label: "CONTENT GONE", sentence: missingSentence(audit.missing_objects) });
  }
  if (audit.ledger_drift > 0) {
    found.push({ kind: "LEDGER_DRIFT", glyph: "·", label: "COUNTER DRIFT", sentence: driftSentence(audit.ledger_drift) });
  }
  if (report.size_metadata_mismatches > 0) {
    found.push({
      kind: "SIZE_METADATA_MISMATCH",
      glyph: "≠",
      label: "SIZE MISMATCH",
      sentence: mismatchSentence(report.size_metadata_mismatches),
    });
  }
  return found;
}

/** round(deduplicated ÷ logical × 100), 0 without history. */
export function dedupPercent(report: MemoryReport): number {
  return report.logical_bytes === 0 ? 0 : Math.round((report.deduplicated_bytes / report.logical_bytes) * 100);
}

/** The confirming button: danger when something is released. */
export function confirmLabel(snapshotsAffected: number): { text: string; danger: boolean } {
  if (snapshotsAffected > 0) {
    return { text: `Release ${snapshotsAffected} ${plural(snapshotsAffected, "version")}`, danger: true };
  }
  return { text: "Adopt this policy", danger: false };
}

export function appliedNotice(policy: RetentionPolicy, released: number, bytesFreed: number): string {
  if (released === 0) return `Policy set to ${policyName(policy).toLowerCase()}. Nothing was released.`;
  return `Released ${released} old ${plural(released, "version")} and reclaimed ${formatBytes(bytesFreed)}.`;
}

export function removedCount(result: GarbageCollectionResult): number {
  return result.objects_deleted + result.orphans_deleted;
}

export function reclaimedNotice(result: GarbageCollectionResult): string {
  const n = removedCount(result);
  return `Reclaimed ${formatBytes(result.bytes_freed)} from ${formatCount(n)} ${plural(n, "object")}.`;
}
