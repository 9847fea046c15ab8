// The drawing as a keyboard slider over the shown window.

import type { Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { clampInto, windowLength } from "./geometry";

/**
 * The playhead a key moves to, a whole millisecond clamped into the window; null for keys the
 * slider ignores.
 */
export function sliderTarget(key: string, shift: boolean, playhead: Millis, window: ZoomWindow): Millis | null {
  const step = windowLength(window) / (shift ? 12 : 120);
  let target: number;
  switch (key) {
    case "ArrowLeft":
      target = playhead - step;
      break;
    case "ArrowRight":
      target = playhead + step;
      break;
    case "Home":
      target = window.start;
      break;
    case "End":
      target = window.end;
      break;
    default:
      return null;
  }
  return clampInto(Math.round(target), window.start, window.end);
}
