import { useEffect, useRef } from "preact/hooks";

import { followFocusOrigin } from "./focusOrigin";
import { decideKey, describeTarget, type KeyAction } from "./keyboard";

/** One key listener on the window for the shell's keys; `act` is always the latest given. */
export function useWindowKeys(act: (action: KeyAction) => void): void {
  const latest = useRef(act);
  latest.current = act;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const decision = decideKey({
        key: event.key,
        code: event.code,
        repeat: event.repeat,
        meta: event.metaKey,
        ctrl: event.ctrlKey,
        alt: event.altKey,
        target: describeTarget(event.target),
      });
      if (decision === null) return;
      if (decision.preventDefault) event.preventDefault();
      latest.current(decision.action);
    };
    const stopFollowingFocus = followFocusOrigin();
    window.addEventListener("keydown", onKeyDown);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      stopFollowingFocus();
    };
  }, []);
}
