import { describe, expect, test } from "vitest";

import type { Claim, Currency, Reachability, Reproducibility } from "../ipc/provenance";
import {
  claimIdentity,
  claimKey,
  costLine,
  currencyBox,
  failureNotice,
  inputHash,
  levelOf,
  levelSections,
  reachText,
  reproducibilityBox,
  standingSentence,
} from "./claimAccountText";

const HASH = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

describe("claim identity", () => {
  test.each<[Claim, string]>([
    [{ kind: "RELATION", id: "rel_1" }, "rel_1"],
    [{ kind: "ANCHOR", content_hash: HASH }, "0123456789ab"],
    [{ kind: "OCCURRENCE", snapshot_id: "snp_9" }, "snp_9"],
    [{ kind: "PRESERVATION", id: "prs_2" }, "prs_2"],
  ])("%o shows %s", (claim, shown) => expect(claimIdentity(claim)).toBe(shown));

  test("claims are the same by kind and identity", () => {
    expect(claimKey({ kind: "RELATION", id: "x" })).toBe(claimKey({ kind: "RELATION", id: "x" }));
    expect(claimKey({ kind: "RELATION", id: "x" })).not.toBe(claimKey({ kind: "PRESERVATION", id: "x" }));
    expect(claimKey({ kind: "ANCHOR", content_hash: HASH })).not.toBe(
      claimKey({ kind: "ANCHOR", content_hash: `${HASH.slice(0, 12)}ffff` }),
    );
  });
});

describe("standing sentence", () => {
  const yes: Reproducibility = { state: "REPRODUCIBLE" };
  const no: Reproducibility = { state: "NOT_REPRODUCIBLE", because: ["x"] };
  test.each([
    ["RECORD", yes, "Recorded as recorded. The evidence behind it can still be checked."],
    ["MEASUREMENT", yes, "Recorded as measured. The evidence behind it can still be checked."],
    [
      "DEDUCTION",
      no,
      "Recorded as deduced. The evidence behind it can no longer be independently checked. That does not unmake it.",
    ],
  ] as const)("%s", (level, r, sentence) => expect(standingSentence(level, r)).toBe(sentence));
});

describe("levels", () => {
  test.each([
    ["RECORD", "▪", "RECORDED", "1px solid", "Nothing recorded."],
    ["MEASUREMENT", "▭", "MEASURED", "3px double", "Nothing was measured. This claim did not need a measurement."],
    ["DEDUCTION", "◇", "DEDUCED", "1px dashed", "Nothing was deduced. This claim is not a deduction."],
  ] as const)("%s", (level, glyph, label, rule, empty) => {
    expect(levelOf(level)).toMatchObject({ glyph, label, rule, empty });
  });

  test("the sections come in level order with their counts, empty ones included", () => {
    const sections = levelSections({ records: [{ kind: "SNAPSHOT", identity: "s", statement: "", at: null }], measurements: [], deductions: [] });
    expect(sections.map((s) => [s.vocabulary.label, s.count])).toEqual([
      ["RECORDED", 1],
      ["MEASURED", 0],
      ["DEDUCED", 0],
    ]);
  });
});

describe("boxes", () => {
  test("reproducible and not, with every reason", () => {
    expect(reproducibilityBox({ state: "REPRODUCIBLE" })).toEqual({
      label: "REPRODUCIBLE",
      text: "Every input verified against its own identity. KELVORAN can run this again and you can watch it.",
      lines: [],
    });
    const box = reproducibilityBox({ state: "NOT_REPRODUCIBLE", because: ["a…, the bytes are gone", "b…, x"] });
    expect(box.label).toBe("NOT REPRODUCIBLE");
    expect(box.text).toBe(
      "At least one input cannot be produced as the object this claim needs, so the work cannot be repeated now. What was concluded is unchanged.",
    );
    expect(box.lines).toEqual(["a…, the bytes are gone", "b…, x"]);
  });

  test.each<[Currency, string, string]>([
    [{ state: "CURRENT", version: 1 }, "CURRENT", "Reached by version 1, which is the version running now."],
    [
      { state: "SUPERSEDED", recorded: 2, current: 1 },
      "SUPERSEDED",
      "Reached by version 2. Version 1 is running now. This conclusion has not been rewritten, and it is not claimed to be what the current version would say.",
    ],
    [
      { state: "UNRECORDED", current: 3 },
      "UNRECORDED",
      "No algorithm version was recorded with this claim. Version 3 is running now; whether they agree is not established.",
    ],
    [
      { state: "NOT_VERSIONED" },
      "NOT VERSIONED",
      "No algorithm produced this. It is a record of something KELVORAN observed, and there is no version of it to be superseded by.",
    ],
  ])("currency %o", (currency, label, text) => expect(currencyBox(currency)).toMatchObject({ label, text }));
});

describe("inputs and cost", () => {
  test.each<[Reachability, string]>([
    [{ kind: "OBJECT_STORE" }, "KELVORAN holds a copy"],
    [{ kind: "ANALYSED_SOURCE", described: "card.png" }, "a file KELVORAN measured and does not own, card.png"],
    [{ kind: "NOWHERE" }, "nothing KELVORAN knows of holds these bytes"],
  ])("%o", (reach, text) => expect(reachText(reach)).toBe(text));

  test("hash, cost line and notice", () => {
    expect(inputHash({ content_hash: HASH })).toBe("0123456789ab…");
    expect(costLine({ queries_performed: 6, objects_verified: 2, bytes_hashed: 13, elapsed_ms: 0 })).toBe(
      "6 queries · 2 objects verified · 13 bytes hashed · 0 ms",
    );
    expect(failureNotice("relation rel_x not found")).toBe("Could not account for this claim: relation rel_x not found");
  });
});
