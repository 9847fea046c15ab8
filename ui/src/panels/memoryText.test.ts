import { describe, expect, it } from "vitest";

import type { MemoryReport, StoreAudit } from "../ipc/maintenance";
import {
  anomaliesOf,
  appliedNotice,
  confirmLabel,
  dedupPercent,
  policyName,
  reclaimedNotice,
  samePolicy,
} from "./memoryText";

const report = (over: Partial<MemoryReport> = {}): MemoryReport => ({
  data_dir: "/a",
  database_bytes: 0,
  logical_bytes: 0,
  unique_bytes: 0,
  deduplicated_bytes: 0,
  object_count: 0,
  snapshot_count: 0,
  thumbnail_bytes: 0,
  diff_bytes: 0,
  reclaimable_bytes: 0,
  size_metadata_mismatches: 0,
  policy: "KEEP_EVERYTHING",
  ...over,
});
const audit = (over: Partial<StoreAudit> = {}): StoreAudit => ({
  referenced_objects: 0,
  referenced_bytes: 0,
  unreferenced_objects: 0,
  unreferenced_bytes: 0,
  orphaned_files: 0,
  orphaned_bytes: 0,
  missing_objects: 0,
  ledger_drift: 0,
  ...over,
});

describe("policies", () => {
  it.each([
    ["KEEP_EVERYTHING", "Keep everything"],
    [{ KEEP_DAYS: 365 }, "Keep 1 year"],
    [{ KEEP_DAYS: 90 }, "Keep 90 days"],
    [{ KEEP_DAYS: 1 }, "Keep 1 days"],
  ] as const)("%j is named %s", (policy, name) => expect(policyName(policy)).toBe(name));
  it("compares by days", () => {
    expect(samePolicy({ KEEP_DAYS: 30 }, { KEEP_DAYS: 30 })).toBe(true);
    expect(samePolicy("KEEP_EVERYTHING", { KEEP_DAYS: 30 })).toBe(false);
  });
});

describe("anomalies", () => {
  it("are absent at zero and in their order otherwise", () => {
    expect(anomaliesOf(report(), audit())).toEqual([]);
    const kinds = anomaliesOf(report({ size_metadata_mismatches: 1 }), audit({ missing_objects: 1, ledger_drift: 2 }));
    expect(kinds.map((a) => a.kind)).toEqual(["MISSING_CONTENT", "LEDGER_DRIFT", "SIZE_METADATA_MISMATCH"]);
    expect(kinds.map((a) => a.glyph)).toEqual(["✕", "·", "≠"]);
  });
  it.each([
    [1, "1 recorded version no longer has its content on disk. The record of what it was is intact."],
    [2, "2 recorded versions no longer have its content on disk. The record of what they were is intact."],
  ])("missing content %i", (n, sentence) => {
    expect(anomaliesOf(report(), audit({ missing_objects: n }))[0].sentence).toBe(sentence);
  });
  it("counter drift and size mismatch take singular and plural verbs", () => {
    expect(anomaliesOf(report(), audit({ ledger_drift: 1 }))[0].sentence).toMatch(/^1 ledger counter disagrees with/);
    expect(anomaliesOf(report(), audit({ ledger_drift: 3 }))[0].sentence).toMatch(/^3 ledger counters disagree with/);
    expect(anomaliesOf(report({ size_metadata_mismatches: 2 }), audit())[0].sentence).toMatch(
      /^2 recorded sizes disagree with the object on disk\. That is a wrong number/,
    );
  });
});

describe("figures and notices", () => {
  it("rounds the saving and is 0 without history", () => {
    expect(dedupPercent(report({ logical_bytes: 3, deduplicated_bytes: 1 }))).toBe(33);
    expect(dedupPercent(report())).toBe(0);
  });
  it("confirms in the danger style only when versions are released", () => {
    expect(confirmLabel(1)).toEqual({ text: "Release 1 version", danger: true });
    expect(confirmLabel(4)).toEqual({ text: "Release 4 versions", danger: true });
    expect(confirmLabel(0)).toEqual({ text: "Adopt this policy", danger: false });
  });
  it("tells what applying did", () => {
    expect(appliedNotice({ KEEP_DAYS: 365 }, 0, 0)).toBe("Policy set to keep 1 year. Nothing was released.");
    expect(appliedNotice({ KEEP_DAYS: 30 }, 2, 1500)).toBe("Released 2 old versions and reclaimed 1.5 KB.");
    expect(
      reclaimedNotice({ objects_deleted: 1, orphans_deleted: 0, bytes_freed: 20, orphans_retained: 0, ledger_repaired: 0, failures: [], dry_run: false }),
    ).toBe("Reclaimed 20 B from 1 object.");
  });
});
