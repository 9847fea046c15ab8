import { describe, expect, test } from "vitest";
import type { HistoryEvent } from "../ipc/types";
import { mergeActivity } from "./activity";

const event = (id: string, timestamp: number): HistoryEvent => ({
  id,
  timestamp,
  event_type: "MODIFY",
  evidence: "WATCHER",
  path: `${id}.png`,
  previous_path: null,
  new_path: null,
  size: 1,
  deduplicated: false,
  file_id: `f-${id}`,
  snapshot_id: `s-${id}`,
  previous_snapshot_id: null,
});

const ids = (events: HistoryEvent[]) => events.map((e) => e.id);

describe("activity merging", () => {
  test.each([
    ["a batch goes in front, newest first", ["b", "a"], ["c", "d", "e"], ["e", "d", "c", "b", "a"]],
    ["events already loaded are not listed twice", ["b", "a"], ["b", "c"], ["c", "b", "a"]],
    ["a batch repeating an event lists it once, at its latest place", [], ["x", "y", "x"], ["x", "y"]],
    ["into an empty list", [], ["a"], ["a"]],
  ])("%s", (_name, loaded, batch, merged) => {
    const loadedEvents = loaded.map((id, i) => event(id, 100 - i));
    const batchEvents = batch.map((id, i) => event(id, 200 + i));
    expect(ids(mergeActivity(loadedEvents, batchEvents))).toEqual(merged);
  });

  test("nothing new keeps the same list", () => {
    const loaded = [event("a", 1)];
    expect(mergeActivity(loaded, [event("a", 1)])).toBe(loaded);
    expect(mergeActivity(loaded, [])).toBe(loaded);
  });
});
