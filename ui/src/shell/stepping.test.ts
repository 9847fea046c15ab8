import { describe, expect, test } from "vitest";
import { canStepBack, canStepForward, stepBackTarget, stepForwardTarget } from "./stepping";

const ts = [100, 200, 200, 300];
// While live the effective playhead is the timeline's end: the later of now and the last event.
const NOW = 1000;

describe("stepping back", () => {
  test.each([
    ["from live", NOW, 300],
    ["from the last event", 300, 200],
    ["between events", 250, 200],
    ["from a repeated instant", 200, 100],
    ["from the first event", 100, null],
    ["before the first event", 50, null],
  ])("%s", (_name, effective, target) => {
    expect(stepBackTarget(ts, effective)).toBe(target);
    expect(canStepBack(ts, effective)).toBe(target !== null);
  });

  test("nothing recorded: no step", () => {
    expect(stepBackTarget([], NOW)).toBeNull();
    expect(canStepBack([], NOW)).toBe(false);
  });
});

describe("stepping forward", () => {
  test.each([
    ["before the first event", 50, { kind: "seek", t: 100 }],
    ["from the first event", 100, { kind: "seek", t: 200 }],
    ["over a repeated instant", 200, { kind: "seek", t: 300 }],
    ["from the last event returns to live", 300, { kind: "live" }],
    ["from live stays live", NOW, { kind: "live" }],
  ])("%s", (_name, effective, target) => {
    expect(stepForwardTarget(ts, effective)).toEqual(target);
  });

  test.each([
    ["live", null, NOW, false],
    ["at an event with one after it", 200, 200, true],
    ["at the last event", 300, 300, false],
    ["before the first", 50, 50, true],
  ])("offered %s: %s", (_name, playhead, effective, offered) => {
    expect(canStepForward(ts, playhead, effective)).toBe(offered);
  });
});
