// Project states by event instant, bounded: when full, the entry inserted first goes. A hit does
// not refresh an entry, so the order is the order of insertion.

import type { FileStateAt, Millis } from "../ipc/types";

export const STATE_CACHE_SIZE = 240;

export function stateCacheKey(projectId: string, instant: Millis): string {
  return `${projectId}@${instant}`;
}

export class StateCache<V = FileStateAt[]> {
  private readonly entries = new Map<string, V>();

  constructor(private readonly capacity = STATE_CACHE_SIZE) {}

  get size(): number {
    return this.entries.size;
  }

  get(key: string): V | undefined {
    return this.entries.get(key);
  }

  set(key: string, value: V): void {
    this.entries.set(key, value);
    while (this.entries.size > this.capacity) {
      const first = this.entries.keys().next().value as string;
      this.entries.delete(first);
    }
  }

  clear(): void {
    this.entries.clear();
  }
}
