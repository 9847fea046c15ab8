import { describe, expect, it } from "vitest";
import { sweptNotice } from "./sweepText";

const result = (objects: number, orphans: number, retained: number) => ({
  objects_deleted: objects,
  bytes_freed: 0,
  orphans_deleted: orphans,
  orphans_retained: retained,
  ledger_repaired: 0,
  failures: [],
  dry_run: false,
});

describe("the sweep's notice", () => {
  it.each([
    [result(3, 0, 0), "Swept: 3 objects and 0 untracked files removed."],
    [result(1, 1, 1), "Swept: 1 objects and 1 untracked files removed. 1 untracked file kept, too recent to be sure they are not a capture in progress."],
    [result(0, 2, 4), "Swept: 0 objects and 2 untracked files removed. 4 untracked files kept, too recent to be sure they are not a capture in progress."],
  ])("%j", (r, text) => expect(sweptNotice(r)).toBe(text));
});
