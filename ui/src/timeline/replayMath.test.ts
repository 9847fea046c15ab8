import { describe, expect, test } from "vitest";
import { replayAvailable, replayFrame, replayRate, replayStartPoint } from "./replayMath";

describe("replay rate", () => {
  test.each([
    [{ start: 0, end: 22_000 }, 1, 1],
    [{ start: 0, end: 22_000 }, 2, 2],
    [{ start: 0, end: 22_000 }, 4, 4],
    [{ start: 1000, end: 221_000 }, 1, 10],
    [{ start: 5, end: 5 }, 1, 1 / 22_000], // an empty span counts as 1 ms
  ])("span %o at speed %s plays %s ms of history per ms", (span, speed, rate) => {
    expect(replayRate(span, speed)).toBeCloseTo(rate, 12);
  });
});

describe("availability", () => {
  test.each([
    ["no span", null, [1], false],
    ["a span of one instant", { start: 5, end: 5 }, [5], false],
    ["no timestamps", { start: 5, end: 9 }, [], false],
    ["a span and events", { start: 5, end: 9 }, [5, 9], true],
  ])("%s: %s", (_what, span, timestamps, available) => {
    expect(replayAvailable(span, timestamps)).toBe(available);
  });
});

describe("where replay starts", () => {
  const span = { start: 1000, end: 5000 };
  test.each([
    ["live", null, 1000],
    ["at the end", 5000, 1000],
    ["within 1 ms of the end", 4999, 1000],
    ["2 ms before the end", 4998, 4998],
    ["in the middle", 3000, 3000],
    ["before the span", 10, 1000],
    ["at the start", 1000, 1000],
  ])("%s: from %s", (_what, playhead, start) => {
    expect(replayStartPoint(span, playhead)).toBe(start);
  });
});

describe("one frame", () => {
  const span = { start: 0, end: 22_000 }; // 1 ms of history per ms at speed 1
  const dense = Array.from({ length: 221 }, (_, i) => i * 100); // no gap worth skipping

  test.each([
    ["advances by the screen time", 1000, 16, 1, 1016],
    ["at speed 4 four times as far", 1000, 16, 4, 1064],
    ["a late frame advances by 64 ms at most", 1000, 5000, 1, 1064],
    ["a frame clock running backwards does not rewind", 1000, -30, 1, 1000],
  ])("%s", (_what, position, elapsed, speed, expected) => {
    expect(replayFrame({ position, span, timestamps: dense, speed, elapsed })).toEqual({ position: expected, finished: false });
  });

  test.each([
    ["reaching the end", 21_984, 16],
    ["passing the end", 21_990, 64],
  ])("%s stops at the end exactly", (_what, position, elapsed) => {
    expect(replayFrame({ position, span, timestamps: dense, speed: 1, elapsed })).toEqual({ position: 22_000, finished: true });
  });

  test("a silence longer than 900 ms of screen time jumps to 250 ms before the next event", () => {
    const timestamps = [0, 5000, 22_000];
    expect(replayFrame({ position: 0, span, timestamps, speed: 1, elapsed: 16 }).position).toBe(4750);
    // At speed 2 the lead is 500 ms of history.
    expect(replayFrame({ position: 0, span, timestamps, speed: 2, elapsed: 16 }).position).toBe(4500);
  });

  test("a silence of at most 900 ms of screen time plays through", () => {
    const timestamps = [0, 916, 22_000];
    expect(replayFrame({ position: 0, span, timestamps, speed: 1, elapsed: 16 }).position).toBe(16);
    expect(replayFrame({ position: 0, span, timestamps: [0, 917, 22_000], speed: 1, elapsed: 16 }).position).toBe(667);
  });

  test("the last stretch before the end (no next event) plays on", () => {
    expect(replayFrame({ position: 100, span, timestamps: [0, 50], speed: 1, elapsed: 16 }).position).toBe(116);
  });
});
