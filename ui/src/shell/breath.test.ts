import { expect, test } from "vitest";
import { BREATH_FRAMES, breathPeriod, frameHold } from "./breath";

test.each([
  ["RECORDING", 2400],
  ["SCANNING", 1000],
  ["ERROR", null],
  ["IDLE", null],
  ["STOPPED", null],
])("a dot in state %s breathes every %s ms", (state, period) => {
  expect(breathPeriod(state)).toBe(period);
});

test("one breath goes from full down to a quarter and back, its frames filling the period", () => {
  expect(BREATH_FRAMES[0]).toBe(1);
  expect(Math.min(...BREATH_FRAMES)).toBe(0.25);
  // The way down and the way back pass through the same frames.
  expect(BREATH_FRAMES.slice(1)).toEqual([...BREATH_FRAMES.slice(1)].reverse());
  expect(frameHold(2400) * BREATH_FRAMES.length).toBe(2400);
});
