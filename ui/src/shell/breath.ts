// The watch dot's breath, in a few held frames. A continuously eased animation makes the engine
// draw the window about sixty times a second for ever while a folder is watched; these frames
// draw it a handful of times per breath and leave the page at rest in between.

/** The dot's opacity in each frame of one breath: full, down to a quarter, and back. */
export const BREATH_FRAMES: readonly number[] = [1, 0.625, 0.25, 0.625];

/** Milliseconds one breath lasts in a watcher state; null for a dot that does not breathe. */
export function breathPeriod(state: string): number | null {
  if (state === "RECORDING") return 2400;
  if (state === "SCANNING") return 1000;
  return null;
}

/** How long each frame of a breath of `periodMs` is held. */
export function frameHold(periodMs: number): number {
  return periodMs / BREATH_FRAMES.length;
}
