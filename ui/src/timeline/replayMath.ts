// One frame of replay, where replay starts, and when it is possible at all.

import type { Millis } from "../ipc/types";
import type { Span } from "../shell/model";
import { clampInto } from "./geometry";
import { nextAfter } from "./timestamps";

/** The whole span plays in this much screen time at speed 1. */
export const REPLAY_SCREEN_MS = 22_000;
export const REPLAY_SPEEDS = [1, 2, 4] as const;
/** A frame never advances by more screen time than this (a page paused for seconds catches up gently). */
export const MAX_FRAME_MS = 64;
/** A silence longer than this much screen time before the next event is skipped... */
export const GAP_SKIP_MS = 900;
/** ...to this much screen time before that event. */
export const GAP_LEAD_MS = 250;

/** Milliseconds of history per millisecond of screen time. */
export function replayRate(span: Span, speed: number): number {
  return Math.max(1, span.end - span.start) / (REPLAY_SCREEN_MS / speed);
}

export function replayAvailable(span: Span | null, timestamps: readonly Millis[]): boolean {
  return span !== null && span.end > span.start && timestamps.length > 0;
}

/** The span's start when live or at (within 1 ms of) the end; else the playhead inside the span. */
export function replayStartPoint(span: Span, playhead: Millis | null): Millis {
  if (playhead === null || playhead >= span.end - 1) return span.start;
  return clampInto(playhead, span.start, span.end);
}

export interface FrameInput {
  position: Millis;
  span: Span;
  timestamps: readonly Millis[];
  speed: number;
  /** Screen time since the previous frame. */
  elapsed: number;
}

export interface FrameResult {
  position: Millis;
  /** The end of the span was reached: replay stops there. */
  finished: boolean;
}

export function replayFrame({ position, span, timestamps, speed, elapsed }: FrameInput): FrameResult {
  const screen = clampInto(elapsed, 0, MAX_FRAME_MS);
  const rate = replayRate(span, speed);
  let next = position + screen * rate;
  if (next >= span.end) return { position: span.end, finished: true };
  const upcoming = nextAfter(timestamps, next);
  if (upcoming !== null && (upcoming - next) / rate > GAP_SKIP_MS) {
    next = Math.max(next, upcoming - GAP_LEAD_MS * rate);
  }
  return { position: next, finished: false };
}
