// The instrument's drawing: fixed heights, the side insets, and the mapping between instants and
// x positions across the measured width.

import type { Millis, Timeline } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";

export const DRAWING_HEIGHT = 148;
/** Left and right inset of the drawn history. */
export const INSET = 16;
/** The width assumed until the drawing has been measured. */
export const UNMEASURED_WIDTH = 1000;
export const HISTOGRAM_TOP = 20;
export const BAR_MAX_HEIGHT = 52;
/** Bars stand on this height (histogram top + greatest bar height). */
export const BAR_BASE = HISTOGRAM_TOP + BAR_MAX_HEIGHT;
export const EVENT_LINE_Y = 96;
export const AXIS_Y = 128;
/** The past band and the playhead line reach down to the axis. */
export const PAST_TOP = 14;
export const PLAYHEAD_TOP = 12;
/** Above this many events in view the instrument draws density bars instead of ticks. */
export const MAX_TICKS = 900;
/** The zoom window is never narrower than this. */
export const MIN_WINDOW_MS = 400;

/** The part of the history the drawing shows: the zoom window, else the timeline's window. */
export function shownWindow(view: ZoomWindow | null, timeline: Timeline | null): ZoomWindow {
  return {
    start: view?.start ?? timeline?.start ?? 0,
    end: view?.end ?? timeline?.end ?? 1,
  };
}

/** The window's length, never below 1 ms. */
export function windowLength(window: ZoomWindow): number {
  return Math.max(1, window.end - window.start);
}

export function usableWidth(width: number): number {
  return Math.max(1, width - 2 * INSET);
}

const clamp01 = (f: number): number => (f < 0 ? 0 : f > 1 ? 1 : f);

export function timeToX(t: Millis, window: ZoomWindow, width: number): number {
  return INSET + clamp01((t - window.start) / windowLength(window)) * usableWidth(width);
}

/** The whole millisecond under x, clamped into the window. */
export function xToTime(x: number, window: ZoomWindow, width: number): Millis {
  return Math.round(window.start + clamp01((x - INSET) / usableWidth(width)) * windowLength(window));
}

export function clampInto(t: number, low: number, high: number): number {
  return t < low ? low : t > high ? high : t;
}
