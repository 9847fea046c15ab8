// Wheel zoom around the instant under the pointer.

import type { Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { MIN_WINDOW_MS, windowLength } from "./geometry";

export const WHEEL_ZOOM_RATE = 0.0015;

export interface WheelZoomInput {
  /** The window shown now. */
  window: ZoomWindow;
  /** The first and last recorded event. */
  full: ZoomWindow;
  /** The instant under the pointer. */
  pointer: Millis;
  /** The wheel's delta in pixels: positive zooms out. */
  delta: number;
}

/** The zoom window after one wheel step; null is the whole history. */
export function wheelZoom({ window, full, pointer, delta }: WheelZoomInput): ZoomWindow | null {
  const fullSpan = windowLength(full);
  const current = windowLength(window);
  const length = Math.min(fullSpan, Math.max(MIN_WINDOW_MS, current * Math.exp(delta * WHEEL_ZOOM_RATE)));
  if (length >= fullSpan) return null;

  const fraction = (pointer - window.start) / current;
  let start = pointer - fraction * length;
  let end = start + length;
  if (start < full.start) {
    start = full.start;
    end = start + length;
  }
  if (end > full.end) {
    end = full.end;
    start = end - length;
  }
  return { start: Math.round(start), end: Math.round(end) };
}

/** WheelEvent deltas in pixels: line and page deltas are scaled to the pixels they stand for. */
export function wheelPixels(delta: number, deltaMode: number, pageHeight: number): number {
  if (deltaMode === 1) return delta * 16;
  if (deltaMode === 2) return delta * pageHeight;
  return delta;
}
