import { describe, expect, it } from "vitest";
import type { MaintenanceLogEntry, RepairResult } from "../ipc/types";
import { candidateLine, candidateVerdict, maintenanceSentence, offersRepairSearch, repairAssurances } from "./repairTexts";

const entry = (fields: Partial<MaintenanceLogEntry>): MaintenanceLogEntry => ({
  id: "mnt_1",
  kind: "OBJECT_REPAIR",
  content_hash: "h",
  problem: "CORRUPT",
  source: "Studio / a.png",
  verification: "VERIFIED",
  succeeded: true,
  at: 0,
  ...fields,
});

describe("repair texts", () => {
  it("names candidates by their kind and judges them by their integrity", () => {
    const watched = { kind: "WATCHED_FILE", description: "Studio / a.png", content_hash: "h", integrity: { state: "VERIFIED", bytes: 3 } };
    expect(candidateLine(watched)).toBe("WATCHED FILE: Studio / a.png");
    expect(candidateVerdict(watched)).toBe("SHA-256 matches the identity being repaired.");
    const artifact = { kind: "ANALYSED_ARTIFACT", description: "scan.png", content_hash: "h", integrity: { state: "MISSING" } };
    expect(candidateLine(artifact)).toBe("ANALYSED ARTIFACT: scan.png");
    expect(candidateVerdict(artifact)).toBe("MISSING, cannot be used.");
    expect(candidateLine({ ...artifact, kind: "OTHER" })).toBe("OTHER: scan.png");
  });

  it.each<[Partial<MaintenanceLogEntry>, string]>([
    [{}, "KELVORAN rebuilt these bytes from Studio / a.png after finding them CORRUPT. Verification afterwards: VERIFIED."],
    [{ source: null, succeeded: false, problem: "MISSING", verification: "UNREADABLE" },
      "KELVORAN attempted to rebuild these bytes after finding them MISSING. Verification afterwards: UNREADABLE."],
  ])("maintenance sentence %j", (fields, text) => {
    expect(maintenanceSentence(entry(fields))).toBe(text);
  });

  it("marks the object verified only when the result says so", () => {
    const result = { verified_after: { state: "CORRUPT" } } as RepairResult;
    expect(repairAssurances(result).map((a) => a.held)).toEqual([false, true, true]);
    expect(repairAssurances({ ...result, verified_after: { state: "VERIFIED" } })[0].held).toBe(true);
  });

  it("offers a repair search only for damage", () => {
    expect(["CORRUPT", "MISSING", "UNREADABLE", "UNVERIFIED", "VERIFIED"].map((s) => offersRepairSearch({ state: s }))).toEqual([true, true, false, false, false]);
  });
});
