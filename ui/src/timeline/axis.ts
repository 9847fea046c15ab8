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

/**
 * A label's text. `detail` sharpens the clock of the forms that show one: 1 adds the seconds, and
 * 2 to 4 add tenths, hundredths or thousandths of a second to them.
 */
export function axisText(t: Millis, length: number, detail = 0): string {
  if (length > DAY_AND_CLOCK_MS) return formatDay(t);
  const clock = detail === 0 ? formatClock(t, false) : formatClock(t) + fraction(t, detail - 1);
  return length <= CLOCK_ONLY_MS ? clock : `${formatDay(t)} ${clock}`;
}

function fraction(t: Millis, digits: number): string {
  if (digits <= 0) return "";
  const ms = ((Math.floor(t) % 1000) + 1000) % 1000;
  return "." + String(ms).padStart(3, "0").slice(0, digits);
}

const FINEST_DETAIL = 4;

const repeatsNeighbour = (texts: string[]): boolean => texts.some((text, i) => i > 0 && text === texts[i - 1]);

/**
 * The six labels. In a window of a few minutes the clock without seconds would print the same
 * text under several marks ("15:11 15:11 15:11"): when any label would repeat its neighbour's
 * text, every label shows the seconds too, and in a window of a few seconds the fraction of a
 * second that tells them apart.
 */
export function axisLabels(window: ZoomWindow, width: number): AxisLabel[] {
  const length = windowLength(window);
  const last = LABEL_COUNT - 1;
  const instants = Array.from({ length: LABEL_COUNT }, (_, i) => window.start + (i / last) * length);
  let texts = instants.map((t) => axisText(t, length));
  for (let detail = 1; detail <= FINEST_DETAIL && repeatsNeighbour(texts); detail++) {
    texts = instants.map((t) => axisText(t, length, detail));
  }
  return instants.map((t, i) => ({
    t,
    x: timeToX(t, window, width),
    text: texts[i]!,
    anchor: i === 0 ? "start" : i === last ? "end" : "middle",
  }));
}
