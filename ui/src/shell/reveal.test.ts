import { describe, expect, it } from "vitest";
import { revealOffset } from "./reveal";

describe("revealOffset", () => {
  it.each([
    // current, height, top, bottom, expected
    [0, 500, 100, 300, 0], // already in sight
    [0, 500, 400, 700, 200], // below the fold: its bottom comes to the viewport's bottom
    [300, 500, 100, 200, 100], // above: its top comes to the viewport's top
    [0, 500, 400, 1200, 400], // taller than the viewport: its top first
    [0, 500, 0, 500, 0], // exactly the viewport
  ])("at %d in %d px, [%d, %d) scrolls to %d", (current, height, top, bottom, expected) => {
    expect(revealOffset(current, height, top, bottom)).toBe(expected);
  });
});
