// The six time labels under the axis.

import { formatClock, formatDay } from "../format/format";
import type { Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { timeToX, windowLength } from "./geometry";

export const LABEL_COUNT = 6;
/** Up to six hours the labels read the clock alone. */
export const CLOCK_ONLY_MS = 21_600_000;
/** Up to fourteen days they read the day and the clock; beyond that the day alone. */
export const DAY_AND_CLOCK_MS = 1_209_600_000;

export type Anchor = "start" | "middle" | "end";

export interface AxisLabel {
  t: Millis;
  x: number;
  text: string;
  anchor: Anchor;
}

export function axisText(t: Millis, length: number): string {
  if (length <= CLOCK_ONLY_MS) return formatClock(t, false);
  if (length <= DAY_AND_CLOCK_MS) return `${formatDay(t)} ${formatClock(t, false)}`;
  return formatDay(t);
}

export function axisLabels(window: ZoomWindow, width: number): AxisLabel[] {
  const length = windowLength(window);
  const last = LABEL_COUNT - 1;
  return Array.from({ length: LABEL_COUNT }, (_, i) => {
    const t = window.start + (i / last) * length;
    return {
      t,
      x: timeToX(t, window, width),
      text: axisText(t, length),
      anchor: i === 0 ? "start" : i === last ? "end" : "middle",
    };
  });
}
