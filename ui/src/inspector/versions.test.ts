import { describe, expect, test } from "vitest";
import type { FileLane } from "../ipc/types";
import {
  comparisonPartner,
  exportNotice,
  isTextExtension,
  ordinalText,
  orderedPair,
  originalPathTooltip,
  resolveActiveId,
  typeText,
  versionActions,
  viewerKind,
} from "./versions";

const versions = [{ id: "v1" }, { id: "v2" }, { id: "v3" }];

describe("resolveActiveId", () => {
  test.each([
    ["v2", "v2"],
    ["v1", "v1"],
    ["gone", "v3"],
    [null, "v3"],
  ])("asked for %s, active %s", (wanted, active) => {
    expect(resolveActiveId(versions, wanted)).toBe(active);
  });
  test("a file without versions has no active one", () => {
    expect(resolveActiveId([], "v1")).toBeNull();
    expect(resolveActiveId([], null)).toBeNull();
  });
});

describe("comparison partner and order", () => {
  const snaps = [
    { id: "a", created_at: 10 },
    { id: "b", created_at: 20 },
    { id: "c", created_at: 30 },
  ];
  test.each([
    ["b", null, "a"],
    ["c", null, "b"],
    ["a", null, null],
    ["a", "c", "c"],
    ["b", "missing", "a"],
    ["unknown", null, null],
  ])("active %s, chosen %s: partner %s", (active, chosen, partner) => {
    expect(comparisonPartner(snaps, active, chosen)?.id ?? null).toBe(partner);
  });
  test("the earlier recording is before; a tie keeps the partner first", () => {
    expect(orderedPair(snaps[0], snaps[2])).toEqual({ before: snaps[0], after: snaps[2] });
    expect(orderedPair(snaps[2], snaps[0])).toEqual({ before: snaps[0], after: snaps[2] });
    const twin = { id: "t", created_at: 30 };
    expect(orderedPair(snaps[2], twin)).toEqual({ before: twin, after: snaps[2] });
  });
});

test.each([
  [0, 3, "1 / 3"],
  [6, 7, "7 / 7"],
  [-1, 7, "– / 7"],
  [-1, 0, "– / 0"],
])("ordinal of index %i in %i", (index, count, text) => expect(ordinalText(index, count)).toBe(text));

describe("text extensions", () => {
  test.each(["txt", "md", "MD", "Json", "csv", "yaml", "toml", "html", "tsx", "rs", "sql", "srt", "vtt", "cpp"])(
    "%s is text",
    (ext) => expect(isTextExtension(ext)).toBe(true),
  );
  test.each(["png", "svg", "pdf", "docx", "tiff", "", null, undefined, "t", "txt "])("%s is not", (ext) =>
    expect(isTextExtension(ext)).toBe(false),
  );
});

describe("viewerKind", () => {
  test.each([
    [true, "png", "IMAGE"],
    [true, "JPG", "IMAGE"],
    [true, "svg", "IMAGE"],
    [true, "md", "TEXT"],
    [true, "JSON", "TEXT"],
    [true, "pdf", "PLACEHOLDER"],
    [true, null, "PLACEHOLDER"],
    [false, "png", "PLACEHOLDER"],
    [false, "txt", "PLACEHOLDER"],
  ] as const)("stored %s, %s: %s", (stored, extension, kind) => {
    expect(viewerKind({ stored, extension })).toBe(kind);
  });
});

test.each([
  ["image/png", "png", "image/png"],
  [null, "psd", "psd"],
  [null, null, "unknown"],
  ["", "", "unknown"],
])("type of %s / %s", (mime_type, extension, text) => expect(typeText({ mime_type, extension })).toBe(text));

describe("originalPathTooltip", () => {
  const lane = (aliases: string[]): FileLane =>
    ({ file_id: "f", current_path: "b.png", metrics: { aliases } }) as unknown as FileLane;
  test.each([
    [null, "entered the project as old/a.png"],
    [lane(["old/a.png"]), "entered the project as old/a.png"],
    [lane([]), "entered the project as old/a.png"],
    [lane(["old/a.png", "mid.png", "b.png"]), "every name it has held: old/a.png → mid.png → b.png"],
  ])("lane %#", (l, text) => expect(originalPathTooltip("old/a.png", l)).toBe(text));
});

test.each([
  [null, null],
  [{ destination: "/home/me/out.png", bytes: 1500 }, "Exported 1.5 KB to /home/me/out.png"],
  [{ destination: "/tmp/x", bytes: 12 }, "Exported 12 B to /tmp/x"],
])("export notice %#", (result, text) => expect(exportNotice(result)).toBe(text));

describe("versionActions", () => {
  const restoreTip = "Put this version back, after showing you what it would replace";
  const exportTip = "Write these exact bytes to a file you choose";
  const gone = "This version's content was not retained";
  test.each([
    // stored, exporting, restore disabled, restore tip, export label, export disabled, export tip
    [true, false, false, restoreTip, "Export this version", false, exportTip],
    [true, true, false, restoreTip, "Exporting…", true, exportTip],
    [false, false, true, gone, "Export this version", true, gone],
    [false, true, true, gone, "Exporting…", true, gone],
  ])("stored %s, exporting %s", (stored, exporting, rDisabled, rTitle, eLabel, eDisabled, eTitle) => {
    expect(versionActions({ stored }, exporting)).toEqual({
      restore: { label: "Restore", disabled: rDisabled, title: rTitle },
      export: { label: eLabel, disabled: eDisabled, title: eTitle },
    });
  });
});
