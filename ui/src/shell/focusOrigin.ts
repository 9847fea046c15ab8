// Whether the focused element was reached with the keyboard. :focus-visible answers that when the
// focus arrives, but this engine (like others) starts matching it on any element as soon as a key
// is pressed, so by the time a Space keydown is seen a clicked button already "looks" keyboard
// focused. The answer is therefore taken when the focus arrives and kept until it moves. The page's
// root carries it as data-focus-origin ("keyboard" or "pointer"), so the style sheet draws the
// focus ring for the keyboard only, not around a clicked control once one of the shell's keys is
// pressed.

let focused: Element | null = null;
let fromKeyboard = false;

function onFocusIn(event: FocusEvent): void {
  const target = event.target;
  if (!(target instanceof Element)) return;
  focused = target;
  fromKeyboard = matchesFocusVisible(target);
  markOrigin();
}

/** A click on the element that already has the focus makes that focus the pointer's. */
function onPointerDown(event: PointerEvent): void {
  if (focused !== null && event.target instanceof Node && focused.contains(event.target)) {
    fromKeyboard = false;
    markOrigin();
  }
}

function markOrigin(): void {
  document.documentElement.dataset.focusOrigin = fromKeyboard ? "keyboard" : "pointer";
}

function matchesFocusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    // An engine without the selector: treat every focus as the keyboard's.
    return true;
  }
}

let installs = 0;

/** Starts following focus on the window; the returned function stops (counted, so nested users agree). */
export function followFocusOrigin(): () => void {
  if (installs++ === 0) {
    globalThis.addEventListener("focusin", onFocusIn, true);
    globalThis.addEventListener("pointerdown", onPointerDown, true);
  }
  return () => {
    if (--installs === 0) {
      globalThis.removeEventListener("focusin", onFocusIn, true);
      globalThis.removeEventListener("pointerdown", onPointerDown, true);
      focused = null;
      if (typeof document !== "undefined") delete document.documentElement.dataset.focusOrigin;
    }
  };
}

/** Whether `element`'s focus came from the keyboard (as :focus-visible judged when it arrived). */
export function focusCameFromKeyboard(element: Element): boolean {
  if (element === focused) return fromKeyboard;
  return matchesFocusVisible(element);
}
