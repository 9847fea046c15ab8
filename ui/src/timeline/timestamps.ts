// Binary searches over a project's event instants, ascending.

import type { Millis } from "../ipc/types";

/** No event at or before the asked instant. */
export const NO_STATE = -1;

/** Index of the first timestamp strictly greater than t. */
function upperBound(timestamps: readonly Millis[], t: Millis): number {
  let low = 0;
  let high = timestamps.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (timestamps[mid] <= t) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** Index of the first timestamp at or after t. */
function lowerBound(timestamps: readonly Millis[], t: Millis): number {
  let low = 0;
  let high = timestamps.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (timestamps[mid] < t) low = mid + 1;
    else high = mid;
  }
  return low;
}

/** The latest timestamp at or before t, or NO_STATE. */
export function stateInstant(timestamps: readonly Millis[], t: Millis): Millis {
  const index = upperBound(timestamps, t) - 1;
  return index >= 0 ? timestamps[index] : NO_STATE;
}

/** The earliest timestamp strictly after t, or null. */
export function nextAfter(timestamps: readonly Millis[], t: Millis): Millis | null {
  const index = upperBound(timestamps, t);
  return index < timestamps.length ? timestamps[index] : null;
}

/** The latest timestamp strictly before t, or null. */
export function previousBefore(timestamps: readonly Millis[], t: Millis): Millis | null {
  const index = lowerBound(timestamps, t) - 1;
  return index >= 0 ? timestamps[index] : null;
}
