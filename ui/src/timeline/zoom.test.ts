import { describe, expect, test } from "vitest";
import { wheelPixels, wheelZoom } from "./zoom";

const full = { start: 100_000, end: 200_000 };
const lnFactor = (f: number) => Math.log(f) / 0.0015; // the delta that scales by f

describe("wheel zoom", () => {
  test("zooming in keeps the instant under the pointer at the same place", () => {
    const window = { start: 100_000, end: 200_000 };
    const next = wheelZoom({ window, full, pointer: 125_000, delta: lnFactor(0.5) })!;
    expect(next.end - next.start).toBe(50_000);
    // The pointer stood a quarter in: it still does.
    expect((125_000 - next.start) / (next.end - next.start)).toBeCloseTo(0.25, 6);
    expect(next).toEqual({ start: 112_500, end: 162_500 });
  });

  test.each([
    ["zooming out past the full span clears the window", { start: 120_000, end: 180_000 }, lnFactor(3), null],
    ["exactly reaching the full span clears it too", { start: 125_000, end: 175_000 }, lnFactor(2), null],
    ["a window already at the full span that zooms out stays whole", full, 100, null],
  ])("%s", (_what, window, delta, expected) => {
    expect(wheelZoom({ window, full, pointer: 150_000, delta })).toEqual(expected);
  });

  test("zooming in stops at 400 ms", () => {
    const window = { start: 150_000, end: 150_500 };
    const next = wheelZoom({ window, full, pointer: 150_250, delta: -5000 })!;
    expect(next).toEqual({ start: 150_050, end: 150_450 });
    // And a further step stays at 400 ms.
    const again = wheelZoom({ window: next, full, pointer: 150_250, delta: -5000 })!;
    expect(again.end - again.start).toBe(400);
  });

  test.each([
    ["before the first event: moved to begin there", { start: 100_000, end: 140_000 }, 101_000, { start: 100_000, end: 160_000 }],
    ["past the last event: moved to end there", { start: 160_000, end: 200_000 }, 199_000, { start: 140_000, end: 200_000 }],
  ])("a window pushed outside the span is shifted back inside: %s", (_what, window, pointer, expected) => {
    expect(wheelZoom({ window, full, pointer, delta: lnFactor(1.5) })).toEqual(expected);
  });

  test("the window is rounded to whole milliseconds", () => {
    const window = { start: 100_000, end: 100_999 };
    const next = wheelZoom({ window, full, pointer: 100_333, delta: 1 })!;
    expect(Number.isInteger(next.start)).toBe(true);
    expect(Number.isInteger(next.end)).toBe(true);
  });

  test("the factor is e to the delta times 0.0015", () => {
    const window = { start: 140_000, end: 160_000 };
    const next = wheelZoom({ window, full, pointer: 150_000, delta: 100 })!;
    expect(next.end - next.start).toBeCloseTo(20_000 * Math.exp(0.15), -1);
  });

  test("a span shorter than 400 ms cannot be zoomed", () => {
    const tiny = { start: 1000, end: 1100 };
    expect(wheelZoom({ window: tiny, full: tiny, pointer: 1050, delta: -500 })).toBeNull();
  });

  test("a span of one instant counts as 1 ms long", () => {
    const one = { start: 1000, end: 1000 };
    expect(wheelZoom({ window: { start: 0, end: 5000 }, full: one, pointer: 1000, delta: -200 })).toBeNull();
  });
});

describe("wheel deltas in pixels", () => {
  test.each([
    [120, 0, 120],
    [3, 1, 48],
    [1, 2, 800],
  ])("delta %s in mode %s is %s px", (delta, mode, px) => {
    expect(wheelPixels(delta, mode, 800)).toBe(px);
  });
});
