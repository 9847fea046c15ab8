// The histogram behind the ticks: one bar per non-empty bucket that overlaps the window.

import type { TimelineBucket } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { BAR_BASE, BAR_MAX_HEIGHT, timeToX } from "./geometry";

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** White opacity of the bars: faint behind ticks, stronger when they stand alone (density). */
export const BAR_OPACITY_WITH_TICKS = 0.07;
export const BAR_OPACITY_DENSITY = 0.2;

export function histogramBars(buckets: readonly TimelineBucket[], window: ZoomWindow, width: number): Bar[] {
  const greatest = buckets.reduce((most, b) => Math.max(most, b.count), 0);
  if (greatest <= 0) return [];
  return buckets
    .filter((b) => b.count > 0 && b.end > window.start && b.start < window.end)
    .map((b) => {
      const x = timeToX(b.start, window, width);
      const height = Math.max(2, (b.count / greatest) * BAR_MAX_HEIGHT);
      return {
        x,
        y: BAR_BASE - height,
        width: Math.max(1, timeToX(b.end, window, width) - x - 0.5),
        height,
      };
    });
}
