import { describe, expect, test } from "vitest";
import { NO_STATE, nextAfter, previousBefore, stateInstant } from "./timestamps";

const ts = [100, 200, 200, 300];

describe("searches over event instants", () => {
  test.each([
    [50, NO_STATE, 100, null],
    [100, 100, 200, null],
    [150, 100, 200, 100],
    [200, 200, 300, 100],
    [250, 200, 300, 200],
    [300, 300, null, 200],
    [Number.MAX_SAFE_INTEGER, 300, null, 300],
  ])("at %s: state %s, next %s, previous %s", (t, state, next, previous) => {
    expect(stateInstant(ts, t)).toBe(state);
    expect(nextAfter(ts, t)).toBe(next);
    expect(previousBefore(ts, t)).toBe(previous);
  });

  test("no timestamps at all", () => {
    expect(stateInstant([], 5)).toBe(NO_STATE);
    expect(nextAfter([], 5)).toBeNull();
    expect(previousBefore([], 5)).toBeNull();
  });
});
