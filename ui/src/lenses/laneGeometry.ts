// The arithmetic of the EVOLUTION lens: which rows are built, where an instant falls on a track,
// and whether a lane's events are drawn one by one or as density bins.

import type { FileLane, LaneEvent, Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";

export const LABEL_WIDTH = 190;
/**
 * Each track is padded by this much on both sides (half the widest glyph and a little), so marks
 * at the window's ends are drawn whole; evolution.css pads the track by the same amount.
 */
export const TRACK_PAD = 5;
export const ROW_HEIGHT = 34;
export const OVERSCAN_ROWS = 6;
export const LANE_HEIGHT = 20;
export const LANE_MIDDLE = 10;
export const MARK_LIMIT = 260;
export const DENSITY_BINS = 96;
/** Until the first visible track and the scroll area have been measured. */
export const DEFAULT_TRACK_WIDTH = 600;
export const DEFAULT_VISIBLE_HEIGHT = 400;

/** The rows built for a scroll offset: first inclusive, last exclusive, overscan included. */
export function visibleRows(scrollTop: number, visibleHeight: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.ceil((scrollTop + visibleHeight) / ROW_HEIGHT) + OVERSCAN_ROWS);
  return { first, last: Math.max(first, last) };
}

const windowLength = (view: ZoomWindow): number => Math.max(1, view.end - view.start);

const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

/** An instant's x on a track of `width`, clamped to the track. */
export function timeToX(t: Millis, view: ZoomWindow, width: number): number {
  return clamp01((t - view.start) / windowLength(view)) * width;
}

/** The instant under an x of a track, rounded to the millisecond. */
export function xToTime(x: number, view: ZoomWindow, width: number): Millis {
  const share = width > 0 ? clamp01(x / width) : 0;
  return Math.round(view.start + share * windowLength(view));
}

export function eventsInView(events: readonly LaneEvent[], view: ZoomWindow): LaneEvent[] {
  return events.filter((e) => e.timestamp >= view.start && e.timestamp <= view.end);
}

/** Events per bin, the window cut in DENSITY_BINS equal parts (the end belongs to the last). */
export function densityCounts(events: readonly LaneEvent[], view: ZoomWindow): number[] {
  const counts = new Array<number>(DENSITY_BINS).fill(0);
  const length = windowLength(view);
  for (const e of events) {
    const bin = Math.min(DENSITY_BINS - 1, Math.max(0, Math.floor(((e.timestamp - view.start) / length) * DENSITY_BINS)));
    counts[bin] += 1;
  }
  return counts;
}

export interface DensityBar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** One bar per non-empty bin, its height the bin's share of the fullest bin, centred on the middle. */
export function densityBars(counts: readonly number[], width: number): DensityBar[] {
  const largest = Math.max(0, ...counts);
  if (largest === 0) return [];
  const barWidth = Math.max(1, width / DENSITY_BINS - 0.5);
  const bars: DensityBar[] = [];
  counts.forEach((count, bin) => {
    if (count === 0) return;
    const height = Math.max(1, (count / largest) * 7);
    bars.push({ x: (bin / DENSITY_BINS) * width, y: LANE_MIDDLE - height / 2, width: barWidth, height });
  });
  return bars;
}

export type LaneDrawing = { kind: "marks"; events: LaneEvent[] } | { kind: "bins"; bars: DensityBar[] };

/** Marks for at most MARK_LIMIT events inside the window, density bars beyond that. */
export function laneDrawing(events: readonly LaneEvent[], view: ZoomWindow, width: number): LaneDrawing {
  const shown = eventsInView(events, view);
  if (shown.length <= MARK_LIMIT) return { kind: "marks", events: shown };
  return { kind: "bins", bars: densityBars(densityCounts(shown, view), width) };
}

export interface LifeLine {
  x: number;
  width: number;
  deleted: boolean;
}

/** The bar from first seen to the deletion, or to the later of the last change and the window's end. */
export function lifeLine(lane: FileLane, view: ZoomWindow, width: number): LifeLine {
  const m = lane.metrics;
  const deleted = lane.status === "DELETED";
  const endsAt = m.deleted_at ?? Math.max(m.last_change, view.end);
  const x = timeToX(m.first_seen, view, width);
  return { x, width: Math.max(1, timeToX(endsAt, view, width) - x), deleted };
}
