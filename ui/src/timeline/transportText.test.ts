import { describe, expect, test } from "vitest";
import { REDUCED_MOTION_TOOLTIP, replayKey } from "./transportText";

describe("the replay key", () => {
  test.each([
    [false, true, false, { text: "Replay", label: "Play replay", tooltip: "Replay the project's history", disabled: false }],
    [true, true, false, { text: "Pause", label: "Pause replay", tooltip: "Pause replay", disabled: false }],
    [false, false, false, { text: "Replay", label: "Play replay", tooltip: "Replay the project's history", disabled: true }],
    [false, true, true, { text: "Replay", label: "Play replay", tooltip: REDUCED_MOTION_TOOLTIP, disabled: true }],
  ])("playing %s, available %s, reduced motion %s", (playing, available, reduced, key) => {
    expect(replayKey(playing, available, reduced)).toEqual(key);
  });
});
