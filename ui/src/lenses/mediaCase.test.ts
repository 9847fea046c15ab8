import { describe, expect, test } from "vitest";
import { extensionGlyph, mediaCase, placeholderFor } from "./mediaCase";

describe("mediaCase", () => {
  test.each([
    [false, "png", false, "NOT_RETAINED"],
    [false, "txt", true, "NOT_RETAINED"],
    [true, "txt", false, "NOT_AN_IMAGE"],
    [true, null, false, "NOT_AN_IMAGE"],
    [true, "tif", true, "NOT_AN_IMAGE"],
    [true, "PNG", true, "UNAVAILABLE"],
    [true, "PNG", false, "IMAGE"],
    [true, "svg", false, "IMAGE"],
  ] as const)("stored %s, extension %s, failed %s -> %s", (stored, ext, failed, expected) => {
    expect(mediaCase(stored, ext, failed)).toBe(expected);
  });
});

test.each([
  ["txt", "TXT"],
  ["jpeg", "JPEG"],
  ["heic2x", "HEIC"],
  [null, "?"],
  ["", "?"],
])("glyph of %s", (ext, glyph) => {
  expect(extensionGlyph(ext)).toBe(glyph);
});

test.each([
  ["NOT_RETAINED", "png", 300_000_000, { glyph: "PNG", label: "not retained", detail: "300 MB · content was too large to keep", error: false }],
  ["NOT_AN_IMAGE", "txt", 1500, { glyph: "TXT", label: "txt", detail: "1.5 KB", error: false }],
  ["NOT_AN_IMAGE", null, 12, { glyph: "?", label: "file", detail: "12 B", error: false }],
  ["UNAVAILABLE", "png", 12, { glyph: "PNG", label: "unavailable", detail: "the stored content could not be read", error: true }],
] as const)("%s placeholder for %s", (kind, ext, size, expected) => {
  expect(placeholderFor(kind, ext, size)).toEqual(expected);
});
