// Folding a batch of just-recorded events into the loaded list, which stays newest first.

import type { HistoryEvent } from "../ipc/types";

/**
 * The batch lists its events oldest first; those not already loaded go in front in reverse order.
 * Returns the same array when nothing is new, so an unchanged list does not re-render the log.
 */
export function mergeActivity(loaded: HistoryEvent[], batch: readonly HistoryEvent[]): HistoryEvent[] {
  const known = new Set(loaded.map((event) => event.id));
  const fresh: HistoryEvent[] = [];
  for (let i = batch.length - 1; i >= 0; i -= 1) {
    const event = batch[i];
    if (known.has(event.id)) continue;
    known.add(event.id);
    fresh.push(event);
  }
  return fresh.length === 0 ? loaded : [...fresh, ...loaded];
}
