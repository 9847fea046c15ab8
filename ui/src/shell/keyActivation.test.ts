import { describe, expect, test } from "vitest";
import { activationOf } from "./keyActivation";

describe("keys on an SVG anchor or route", () => {
  test.each([
    ["Enter reached by the keyboard", { key: "Enter", code: "Enter", focusVisible: true }, "activate"],
    ["Enter after a click", { key: "Enter", code: "Enter", focusVisible: false }, "activate"],
    ["Space reached by the keyboard", { key: " ", code: "Space", focusVisible: true }, "activate"],
    ["Space after a click (replay has it)", { key: " ", code: "Space", focusVisible: false }, null],
    ["another key", { key: "a", code: "KeyA", focusVisible: true }, null],
  ])("%s", (_name, press, expected) => {
    expect(activationOf(press)).toBe(expected);
  });
});
