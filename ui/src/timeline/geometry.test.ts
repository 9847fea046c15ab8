import { describe, expect, test } from "vitest";
import type { Timeline } from "../ipc/types";
import { shownWindow, timeToX, usableWidth, windowLength, xToTime } from "./geometry";

const timeline = (start: number, end: number) => ({ start, end }) as Timeline;

describe("the shown window", () => {
  test.each([
    ["the zoom window wins", { start: 10, end: 20 }, timeline(0, 100), { start: 10, end: 20 }],
    ["the timeline's window without zoom", null, timeline(0, 100), { start: 0, end: 100 }],
    ["0 to 1 with nothing at all", null, null, { start: 0, end: 1 }],
  ])("%s", (_what, view, tl, expected) => {
    expect(shownWindow(view, tl)).toEqual(expected);
  });

  test("its length is at least 1 ms", () => {
    expect(windowLength({ start: 5, end: 5 })).toBe(1);
    expect(windowLength({ start: 5, end: 3 })).toBe(1);
    expect(windowLength({ start: 5, end: 305 })).toBe(300);
  });
});

describe("time and x", () => {
  const window = { start: 1000, end: 2000 };

  test.each([
    [1000, 1000, 16],
    [2000, 1000, 984],
    [1500, 1000, 500],
    [500, 1000, 16], // before the window: clamped to the left inset
    [9000, 1000, 984], // after it: the right inset
    [1250, 232, 16 + 50],
  ])("t %s at width %s is x %s", (t, width, x) => {
    expect(timeToX(t, window, width)).toBeCloseTo(x, 9);
  });

  test.each([
    [16, 1000, 1000],
    [984, 1000, 2000],
    [500, 1000, 1500],
    [0, 1000, 1000],
    [5000, 1000, 2000],
    [16.9, 1000, 1001], // rounded to the whole millisecond
    [17, 1000, 1001],
  ])("x %s at width %s is t %s", (x, width, t) => {
    expect(xToTime(x, window, width)).toBe(t);
  });

  test("a drawing narrower than the insets still maps onto one pixel", () => {
    expect(usableWidth(20)).toBe(1);
    expect(timeToX(2000, window, 20)).toBe(17);
    expect(xToTime(400, window, 20)).toBe(2000);
  });

  test("x and back lands on the same instant across the width", () => {
    for (let t = 1000; t <= 2000; t += 37) {
      expect(xToTime(timeToX(t, window, 1000), window, 1000)).toBe(t);
    }
  });
});
