import { describe, expect, it } from "vitest";

import type { Holder, LedgerEntry, LedgerState } from "../ipc/custody";
import { entryDescription, formatBinarySize, groupEntries, holderLine, holdersByKind, prospectLine } from "./ledgerText";

const holder = (over: Partial<Holder>): Holder => ({
  kind: "SNAPSHOT",
  id: "snp_1",
  label: "art/cover.png",
  context: "Atlas",
  at: 0,
  withdrawable: false,
  ...over,
});

const entry = (state: LedgerState, n = 0, hash = "a".repeat(64)): LedgerEntry => ({
  content_hash: hash,
  size: 1,
  state,
  holders: Array.from({ length: n }, (_, i) => holder({ id: `snp_${i}` })),
  bytes_present: true,
  integrity: { state: "UNVERIFIED" },
});

describe("formatBinarySize", () => {
  it.each([
    [null, "unknown"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 kB"],
    [1536, "1.5 kB"],
    [10 * 1024, "10 kB"],
    [5 * 1024 * 1024, "5.0 MB"],
    [3 * 1024 ** 4, "3.0 TB"],
    [2048 * 1024 ** 4, "2048 TB"],
  ])("%s reads %s", (bytes, text) => expect(formatBinarySize(bytes)).toBe(text));
});

describe("entryDescription", () => {
  it.each([
    [entry("HELD", 1), "Held by 1 reason."],
    [entry("HELD", 3), "Held by 3 reasons."],
    [entry("RECLAIMABLE"), "Nothing holds this. A sweep may collect it."],
    [entry("MISSING"), "Known to KELVORAN; its bytes are not on disk."],
    [entry("MISSING", 1), "Known to KELVORAN and named by 1 reason, but its bytes are not on disk."],
    [entry("MISSING", 2), "Known to KELVORAN and named by 2 reasons, but its bytes are not on disk."],
    [entry("UNTRACKED"), "Bytes with no record. A sweep removes them."],
  ])("%#", (e, text) => expect(entryDescription(e)).toBe(text));
});

describe("groupEntries", () => {
  it("orders the groups and shows at most 200 of each", () => {
    const entries = [
      ...Array.from({ length: 250 }, (_, i) => entry("RECLAIMABLE", 0, String(i).padStart(64, "0"))),
      entry("HELD", 1),
      entry("MISSING"),
    ];
    const groups = groupEntries(entries);
    expect(groups.map((g) => g.state)).toEqual(["RECLAIMABLE", "MISSING", "HELD"]);
    expect(groups[0].shown).toHaveLength(200);
    expect(groups[0].shown[0].content_hash).toBe("0".repeat(64));
    expect(groups[0].moreLine).toBe("50 more not shown.");
    expect(groups[1].moreLine).toBeNull();
  });
});

describe("holder lines", () => {
  it("name the kind, the label and the context when there is one", () => {
    expect(holderLine(holder({}))).toBe("SNAPSHOT: art/cover.png in Atlas");
    expect(holderLine(holder({ kind: "ARCHIVED_ARTIFACT", label: "found.png", context: null }))).toBe(
      "ARCHIVED ARTIFACT: found.png",
    );
    expect(prospectLine([])).toBe("Nothing else holds this.");
    expect(prospectLine([holder({}), holder({ kind: "PRESERVATION", label: "Keep", context: "MANUAL" })])).toBe(
      "SNAPSHOT: art/cover.png in Atlas; PRESERVATION: Keep in MANUAL",
    );
  });

  it("group by kind in kind order, leaving out empty kinds", () => {
    const groups = holdersByKind([holder({ kind: "PRESERVATION", id: "p" }), holder({ id: "s" })]);
    expect(groups.map((g) => g.kind)).toEqual(["SNAPSHOT", "PRESERVATION"]);
  });
});
