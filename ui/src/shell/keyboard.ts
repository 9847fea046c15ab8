// What a key press on the window means. Kept apart from the DOM so the rules can be read and
// tested as a table: the window listener only describes the event and carries out the answer.

import { focusCameFromKeyboard } from "./focusOrigin";

/** What the listener needs to know about the element a key press is aimed at. */
export interface KeyTarget {
  /** Lower-case tag name ("input", "button", "div", …). */
  tag: string;
  /** The element (or an ancestor) is editable text. */
  editable: boolean;
  /** The element's ARIA role, if it has one. */
  role: string | null;
  /**
   * The element's focus came from the keyboard (it matches :focus-visible). A control that was
   * clicked keeps the focus in this web view, and Space would then press it again.
   */
  focusVisible: boolean;
}

export interface KeyPress {
  key: string;
  /** The physical key ("Space" for the space bar whatever the layout). */
  code: string;
  repeat: boolean;
  meta: boolean;
  ctrl: boolean;
  alt: boolean;
  target: KeyTarget | null;
}

export type KeyAction = "togglePlay" | "stepBack" | "stepForward" | "openSearch" | "nextLens" | "escape";

export interface KeyDecision {
  action: KeyAction;
  /** Suppress the browser's own handling of the key. */
  preventDefault: boolean;
}

/** Text entry of every kind keeps its keys: typing "e" or "f" in a field must stay typing. */
const TEXT_ENTRY_TAGS = new Set(["input", "textarea", "select"]);

/**
 * Controls that Space activates or moves by itself: a button reached with the keyboard must still
 * be pressable. Only then: after a mouse click Space plays or pauses, as the status bar says.
 */
const SPACE_ROLES = new Set(["button", "checkbox", "radio", "slider", "listbox", "option"]);

function ignoresAllKeys(target: KeyTarget | null): boolean {
  return target !== null && (TEXT_ENTRY_TAGS.has(target.tag) || target.editable);
}

/** Whether the focused element is a control that Space itself presses or moves. */
export function isSpaceControl(target: KeyTarget): boolean {
  return target.tag === "button" || (target.role !== null && SPACE_ROLES.has(target.role));
}

function ownsSpace(target: KeyTarget | null): boolean {
  return target !== null && target.focusVisible && isSpaceControl(target);
}

function actionOf(press: KeyPress): KeyAction | null {
  if (press.code === "Space") return ownsSpace(press.target) ? null : "togglePlay";
  switch (press.key) {
    case ",":
    case "[":
      return "stepBack";
    case ".":
    case "]":
      return "stepForward";
    case "/":
      return "openSearch";
    case "f":
    case "F":
      return press.repeat ? null : "openSearch";
    case "e":
    case "E":
      return "nextLens";
    case "Escape":
      return "escape";
    default:
      return null;
  }
}

/** The shell's answer to a key press, or null when the key is not the shell's. */
export function decideKey(press: KeyPress): KeyDecision | null {
  if (press.meta || press.ctrl || press.alt) return null;
  if (ignoresAllKeys(press.target)) return null;
  const action = actionOf(press);
  if (action === null) return null;
  return { action, preventDefault: action !== "escape" };
}

/** Describes a DOM event target for decideKey. */
export function describeTarget(target: EventTarget | null): KeyTarget | null {
  if (typeof Element === "undefined" || !(target instanceof Element)) return null;
  const html = target as HTMLElement;
  return {
    tag: target.tagName.toLowerCase(),
    editable: html.isContentEditable === true,
    role: target.getAttribute("role"),
    focusVisible: focusCameFromKeyboard(target),
  };
}
