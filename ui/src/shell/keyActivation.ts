// Keys of focusable elements that are not native buttons: the anchors and routes drawn in SVG by
// the lenses. Enter always activates them. Space activates them only when the focus came from the
// keyboard; after a mouse click the focus stays on the element in this web view, and Space then
// belongs to replay, as for buttons (see keyboard.ts).

import { focusCameFromKeyboard } from "./focusOrigin";

export type Activation = "activate" | null;

/** What a key press on such an element does. */
export function activationOf(press: { key: string; code: string; focusVisible: boolean }): Activation {
  if (press.key === "Enter") return "activate";
  if (press.code === "Space" && press.focusVisible) return "activate";
  return null;
}

/**
 * A keydown handler for an SVG anchor or route (give the element tabindex 0 and role "button"):
 * calls `activate` for Enter, and for Space when the element was reached with the keyboard.
 */
export function activationKeyDown(activate: () => void): (event: KeyboardEvent) => void {
  return (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.currentTarget;
    const focusVisible = target instanceof Element && focusCameFromKeyboard(target);
    if (activationOf({ key: event.key, code: event.code, focusVisible }) === null) return;
    event.preventDefault();
    activate();
  };
}
