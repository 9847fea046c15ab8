import { describe, expect, test } from "vitest";
import type { RestoreConflict } from "../ipc/types";
import { doneLine, overText, restoreChoices, restoreNotice, restoreView, restoringText, verdictOf } from "./restore";

describe("verdicts", () => {
  test.each([
    // conflict, deleted, headline, style, in place, copy, overwrite
    ["NONE", false, "Safe to restore", "safe", "Restore", true, false],
    ["NONE", true, "Safe to restore", "safe", "Bring it back", true, false],
    ["TARGET_MISSING", true, "This file is not on disk", "safe", "Bring it back", true, false],
    ["TARGET_MISSING", false, "This file is not on disk", "safe", "Restore", true, false],
    ["TARGET_MODIFIED", false, "The file has changed outside KELVORAN", "conflict", null, true, true],
    ["PATH_REOCCUPIED", false, "A different file now has this name", "conflict", null, true, true],
    ["TARGET_NOT_A_FILE", false, "Something else occupies this path", "conflict", null, true, true],
    ["CONTENT_UNAVAILABLE", false, "These bytes are not retained", "impossible", null, false, false],
    ["CONTENT_UNAVAILABLE", true, "These bytes are not retained", "impossible", null, false, false],
  ] as const)("%s (deleted %s)", (conflict, deleted, headline, style, inPlace, copy, overwrite) => {
    expect(verdictOf(conflict)).toEqual({ headline, style });
    expect(restoreChoices({ conflict, target_is_deleted: deleted })).toEqual({ inPlace, copy, overwrite });
  });

  test("an unknown conflict is never restored in place", () => {
    const conflict = "SOMETHING_NEW" as RestoreConflict;
    expect(verdictOf(conflict).style).toBe("conflict");
    expect(restoreChoices({ conflict, target_is_deleted: false }).inPlace).toBeNull();
    expect(verdictOf("toString").style).toBe("conflict");
  });
});

describe("plan texts", () => {
  const hash = "0123456789abcdef".repeat(4);
  test.each([
    [{ current_hash: hash, current_size: 2500 }, "2.5 KB · 0123456789ab"],
    [{ current_hash: hash, current_size: null }, "0 B · 0123456789ab"],
    [{ current_hash: null, current_size: null }, "not on disk"],
    [{ current_hash: null, current_size: 40 }, "not on disk"],
  ])("over %#", (plan, text) => expect(overText(plan)).toBe(text));

  test("restoring", () => expect(restoringText({ size: 999, content_hash: hash })).toBe("999 B · 0123456789ab"));
});

describe("restore texts", () => {
  test.each([
    ["COPY", "Wrote a copy to /w/a (restored).png."],
    ["IN_PLACE", "Restored /w/a (restored).png and verified it on disk."],
    ["FORCE", "Restored /w/a (restored).png and verified it on disk."],
  ] as const)("notice after %s", (mode, text) => expect(restoreNotice(mode, "/w/a (restored).png")).toBe(text));

  test.each([
    ["COPY", "Written as a new file. Nothing was replaced."],
    ["IN_PLACE", "The file on disk was replaced and re-read to confirm."],
    ["FORCE", "The file on disk was replaced and re-read to confirm."],
  ] as const)("done line after %s", (mode, text) => expect(doneLine({ mode })).toBe(text));
});

test.each([
  // result, plan, error, view
  [{}, {}, null, "DONE"],
  [{}, null, "late failure", "DONE"],
  [null, null, null, "WAITING"],
  [null, null, "no such version", "FAILED"],
  [null, {}, null, "PLAN"],
  [null, {}, "the file changed since this restore was planned", "PLAN"],
] as const)("restore view %#", (result, plan, error, view) => {
  expect(restoreView({ result, plan, error })).toBe(view);
});
