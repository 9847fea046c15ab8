// Event-by-event stepping of the playhead over the project's ascending event instants. Steps are
// measured from the effective playhead: the playhead, or while live the timeline's end (the later
// of now and the last event), so a step back from live lands on the last event before now.

import type { Millis } from "../ipc/types";
import { nextAfter, previousBefore } from "../timeline/timestamps";

/** A step's destination: an instant, or back to live. */
export type StepTarget = { kind: "seek"; t: Millis } | { kind: "live" };

/** The instant a step back seeks to, or null when nothing lies before the playhead. */
export function stepBackTarget(timestamps: readonly Millis[], effective: Millis): Millis | null {
  return previousBefore(timestamps, effective);
}

/** A step forward: the next instant after the playhead, else live. */
export function stepForwardTarget(timestamps: readonly Millis[], effective: Millis): StepTarget {
  const next = nextAfter(timestamps, effective);
  return next === null ? { kind: "live" } : { kind: "seek", t: next };
}

export function canStepBack(timestamps: readonly Millis[], effective: Millis): boolean {
  return stepBackTarget(timestamps, effective) !== null;
}

/** Forward is offered only while a playhead is set and an event lies after it. */
export function canStepForward(timestamps: readonly Millis[], playhead: Millis | null, effective: Millis): boolean {
  return playhead !== null && nextAfter(timestamps, effective) !== null;
}
