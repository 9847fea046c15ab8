import { describe, expect, test } from "vitest";
import { sliderTarget } from "./sliderKeys";

const window = { start: 12_000, end: 24_000 }; // 1/120 is 100 ms, 1/12 is 1000 ms

describe("the keyboard slider", () => {
  test.each([
    ["ArrowRight", false, 18_000, 18_100],
    ["ArrowLeft", false, 18_000, 17_900],
    ["ArrowRight", true, 18_000, 19_000],
    ["ArrowLeft", true, 18_000, 17_000],
    ["Home", false, 18_000, 12_000],
    ["End", true, 18_000, 24_000],
    ["ArrowRight", false, 23_950, 24_000], // clamped at the window's end
    ["ArrowLeft", true, 12_500, 12_000], // and at its start
    ["ArrowRight", false, 40_000, 24_000], // a playhead outside the window comes back inside
    ["ArrowLeft", false, 1_000, 12_000],
  ])("%s (shift %s) from %s goes to %s", (key, shift, from, to) => {
    expect(sliderTarget(key, shift, from, window)).toBe(to);
  });

  test("steps land on whole milliseconds", () => {
    const odd = { start: 0, end: 1000 }; // 1/120 is 8.33 ms
    expect(sliderTarget("ArrowRight", false, 500, odd)).toBe(508);
    expect(sliderTarget("ArrowLeft", true, 500, odd)).toBe(417);
  });

  test.each(["ArrowUp", "a", " ", "PageUp"])("%s is not the slider's", (key) => {
    expect(sliderTarget(key, false, 18_000, window)).toBeNull();
  });
});
