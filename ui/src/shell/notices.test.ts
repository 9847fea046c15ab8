import { describe, expect, test } from "vitest";
import { folderName } from "./folderName";
import {
  afterNoticeTimer,
  diagnosticsFailedNotice,
  diagnosticsSavedNotice,
  forgotNotice,
  rescanNotice,
  startFailedNotice,
} from "./notices";

describe("the Rescan notice", () => {
  test.each([
    [{ files_seen: 0, created: 0, modified: 0, deleted: 0, unchanged: 0 }, "Scan: 0 files seen · 0 new · 0 changed · 0 gone · 0 unchanged"],
    [{ files_seen: 1, created: 1, modified: 0, deleted: 0, unchanged: 0 }, "Scan: 1 file seen · 1 new · 0 changed · 0 gone · 0 unchanged"],
    [{ files_seen: 12, created: 2, modified: 3, deleted: 4, unchanged: 7 }, "Scan: 12 files seen · 2 new · 3 changed · 4 gone · 7 unchanged"],
    [{ files_seen: 1, created: 0, modified: 0, deleted: 0, unchanged: 1, skipped: 0 }, "Scan: 1 file seen · 0 new · 0 changed · 0 gone · 1 unchanged"],
    [{ files_seen: 1, created: 0, modified: 0, deleted: 0, unchanged: 1, skipped: 2 }, "Scan: 1 file seen · 0 new · 0 changed · 0 gone · 1 unchanged · 2 skipped"],
  ])("%j", (scan, text) => {
    expect(rescanNotice(scan)).toBe(text);
  });
});

test("the Forget and failed-start notices", () => {
  expect(forgotNotice("Brand Identity")).toBe('Forgot "Brand Identity". The folder itself was not touched.');
  expect(startFailedNotice("Photos", "the folder is gone")).toBe("Photos: the folder is gone");
});

describe("a notice's timer", () => {
  const first = { text: "One", serial: 1 };
  const second = { text: "Two", serial: 2 };
  const again = { text: "One", serial: 3 };

  test.each([
    ["clears its own notice", first, first, null],
    ["leaves a newer notice alone", second, first, second],
    ["leaves a newer notice with the same text alone", again, first, again],
    ["has nothing to clear", null, first, null],
  ])("%s", (_name, current, expired, after) => {
    expect(afterNoticeTimer(current, expired)).toBe(after);
  });
});

describe("the name a chosen folder suggests", () => {
  test.each([
    ["/home/ana/Brand Identity", "Brand Identity"],
    ["/home/ana/photos/", "photos"],
    ["C:\\Users\\ana\\Work", "Work"],
    ["/mnt/share\\mixed/last", "last"],
    ["/", ""],
    ["", ""],
  ])("%j reads %j", (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});

describe("the diagnostics notices", () => {
  test("a saved report names its size", () => {
    expect(diagnosticsSavedNotice(1500)).toBe("Diagnostic report saved (1.5 KB)");
  });
  test.each([
    [{ code: "IO", message: "io error: /x: no space" }, "Could not save the diagnostic report: io error: /x: no space"],
    [new Error("broken"), "Could not save the diagnostic report: broken"],
    ["invalid args", "Could not save the diagnostic report: invalid args"],
    [42, "Could not save the diagnostic report: 42"],
  ])("a failure %j", (failure, text) => {
    expect(diagnosticsFailedNotice(failure)).toBe(text);
  });
});
