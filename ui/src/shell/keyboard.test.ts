import { describe, expect, test } from "vitest";
import { decideKey, type KeyPress, type KeyTarget } from "./keyboard";

// Targets as the keyboard reached them (focus visible), unless a test says otherwise.
const body: KeyTarget = { tag: "body", editable: false, role: null, focusVisible: false };
const div: KeyTarget = { tag: "div", editable: false, role: null, focusVisible: true };
const input: KeyTarget = { tag: "input", editable: false, role: null, focusVisible: true };
const textarea: KeyTarget = { tag: "textarea", editable: false, role: null, focusVisible: true };
const select: KeyTarget = { tag: "select", editable: false, role: null, focusVisible: true };
const editable: KeyTarget = { tag: "div", editable: true, role: null, focusVisible: true };
const button: KeyTarget = { tag: "button", editable: false, role: null, focusVisible: true };
const role = (r: string, focusVisible = true): KeyTarget => ({ tag: "div", editable: false, role: r, focusVisible });
const clicked = (target: KeyTarget): KeyTarget => ({ ...target, focusVisible: false });

function press(key: string, more: Partial<KeyPress> = {}): KeyPress {
  const code = key === " " ? "Space" : `Key${key.toUpperCase()}`;
  return { key, code, repeat: false, meta: false, ctrl: false, alt: false, target: body, ...more };
}

describe("the shell's keys", () => {
  test.each([
    [" ", "togglePlay"],
    [",", "stepBack"],
    ["[", "stepBack"],
    [".", "stepForward"],
    ["]", "stepForward"],
    ["/", "openSearch"],
    ["f", "openSearch"],
    ["F", "openSearch"],
    ["e", "nextLens"],
    ["E", "nextLens"],
    ["Escape", "escape"],
  ])("%j is %s", (key, action) => {
    expect(decideKey(press(key))?.action).toBe(action);
  });

  test("every key but Escape suppresses the browser's own action", () => {
    expect(decideKey(press("e"))?.preventDefault).toBe(true);
    expect(decideKey(press(" "))?.preventDefault).toBe(true);
    expect(decideKey(press("Escape"))?.preventDefault).toBe(false);
  });

  test.each(["a", "x", "Enter", "ArrowLeft", "Tab", "1"])("%j is not the shell's", (key) => {
    expect(decideKey(press(key))).toBeNull();
  });

  test("Space goes by the physical key, whatever character the layout gives it", () => {
    expect(decideKey(press("\u00a0", { code: "Space" }))?.action).toBe("togglePlay");
    expect(decideKey(press(" ", { code: "Numpad0" }))).toBeNull();
  });

  test("f held down opens the search once; / works while repeating", () => {
    expect(decideKey(press("f", { repeat: true }))).toBeNull();
    expect(decideKey(press("F", { repeat: true }))).toBeNull();
    expect(decideKey(press("/", { repeat: true }))?.action).toBe("openSearch");
    expect(decideKey(press("e", { repeat: true }))?.action).toBe("nextLens");
  });

  test.each([
    ["meta", { meta: true }],
    ["control", { ctrl: true }],
    ["alt", { alt: true }],
  ])("nothing with %s held", (_name, modifiers) => {
    for (const key of [" ", "e", "f", "/", ",", ".", "Escape"]) expect(decideKey(press(key, modifiers))).toBeNull();
  });
});

describe("where a key is aimed", () => {
  const keys = [" ", "e", "f", "/", ",", ".", "[", "]", "Escape"];

  test.each([
    ["an input field", input],
    ["a text area", textarea],
    ["a select", select],
    ["editable content", editable],
  ])("%s keeps every key", (_name, target) => {
    for (const key of keys) expect(decideKey(press(key, { target }))).toBeNull();
  });

  test.each([
    ["a button", button],
    ["role button", role("button")],
    ["role checkbox", role("checkbox")],
    ["role radio", role("radio")],
    ["role slider", role("slider")],
    ["role listbox", role("listbox")],
    ["role option", role("option")],
  ])("%s reached with the keyboard keeps Space but not the other keys", (_name, target) => {
    expect(decideKey(press(" ", { target }))).toBeNull();
    expect(decideKey(press("e", { target }))?.action).toBe("nextLens");
    expect(decideKey(press("Escape", { target }))?.action).toBe("escape");
  });

  test.each([
    ["a button", button],
    ["role button (an SVG anchor or route)", role("button")],
    ["role slider", role("slider")],
    ["role listbox", role("listbox")],
    ["role option", role("option")],
  ])("%s focused by a mouse click leaves Space to replay", (_name, target) => {
    expect(decideKey(press(" ", { target: clicked(target) }))).toEqual({ action: "togglePlay", preventDefault: true });
  });

  test("a clicked text field still keeps every key", () => {
    for (const key of keys) expect(decideKey(press(key, { target: clicked(input) }))).toBeNull();
  });

  test.each([
    ["the page", body],
    ["a plain element", div],
    ["a link role", role("link")],
    ["no element at all", null],
  ])("on %s Space plays or pauses", (_name, target) => {
    expect(decideKey(press(" ", { target }))?.action).toBe("togglePlay");
  });
});
