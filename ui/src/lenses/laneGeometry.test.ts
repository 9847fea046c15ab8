import { describe, expect, test } from "vitest";
import type { FileLane, LaneEvent } from "../ipc/types";
import {
  densityBars,
  densityCounts,
  laneDrawing,
  lifeLine,
  timeToX,
  visibleRows,
  xToTime,
} from "./laneGeometry";

const event = (timestamp: number, i = 0): LaneEvent => ({
  id: `e${timestamp}-${i}`,
  timestamp,
  event_type: "MODIFY",
  evidence: "WATCHER",
  snapshot_id: null,
  path: "a.png",
});

describe("visibleRows", () => {
  test.each([
    // scrollTop, visible height, count, first, last
    [0, 400, 10_000, 0, 18], // ceil(400/34)=12, +6
    [0, 400, 5, 0, 5],
    [0, 400, 0, 0, 0],
    [34 * 100, 400, 10_000, 94, 118],
    [34 * 100 + 17, 400, 10_000, 94, 119],
    [34 * 9_995, 400, 10_000, 9_989, 10_000],
    [34 * 20_000, 400, 10_000, 19_994, 19_994], // past the end: at least the first
  ])("offset %d, height %d, %d rows -> [%d, %d)", (top, height, count, first, last) => {
    expect(visibleRows(top, height, count)).toEqual({ first, last });
  });

  test("10,000 rows build only the visible ones plus six either side", () => {
    const { first, last } = visibleRows(34 * 5000, 34 * 10, 10_000);
    expect([first, last]).toEqual([4994, 5016]);
  });
});

describe("time and x", () => {
  const view = { start: 1000, end: 2000 };
  test.each([
    [1000, 0],
    [1500, 300],
    [2000, 600],
    [500, 0],
    [9000, 600],
  ])("t %d -> x %d on 600", (t, x) => {
    expect(timeToX(t, view, 600)).toBe(x);
  });

  test("a window of no length counts as 1 ms", () => {
    expect(timeToX(1000, { start: 1000, end: 1000 }, 600)).toBe(0);
    expect(timeToX(1001, { start: 1000, end: 1000 }, 600)).toBe(600);
  });

  test.each([
    [0, 1000],
    [300, 1500],
    [1, 1002], // 1.666… rounds
    [-20, 1000],
    [700, 2000],
  ])("x %d -> t %d", (x, t) => {
    expect(xToTime(x, view, 600)).toBe(t);
  });
});

describe("marks or density", () => {
  const view = { start: 0, end: 96_000 };
  const many = (n: number) => Array.from({ length: n }, (_, i) => event(1000 + i, i));

  test("260 events inside the window are drawn one by one, 261 as bins", () => {
    expect(laneDrawing(many(260), view, 960).kind).toBe("marks");
    expect(laneDrawing(many(261), view, 960).kind).toBe("bins");
  });

  test("only events inside the window count; zooming in brings marks back", () => {
    const events = [...many(200), ...Array.from({ length: 100 }, (_, i) => event(50_000 + i, i))];
    expect(laneDrawing(events, view, 960).kind).toBe("bins");
    const zoomed = laneDrawing(events, { start: 40_000, end: 96_000 }, 960);
    expect(zoomed.kind).toBe("marks");
    if (zoomed.kind === "marks") expect(zoomed.events).toHaveLength(100);
  });

  test("window edges belong inside; the end falls in the last bin", () => {
    const counts = densityCounts([event(0), event(999), event(1000), event(95_999), event(96_000)], view);
    expect(counts[0]).toBe(2);
    expect(counts[1]).toBe(1);
    expect(counts[95]).toBe(2);
    expect(counts.reduce((a, b) => a + b, 0)).toBe(5);
  });

  test("bars: placed by bin, sized by share of the fullest bin, centred on the middle", () => {
    const counts = new Array(96).fill(0);
    counts[0] = 4;
    counts[48] = 2;
    counts[95] = 0;
    counts[10] = 0.1; // never the case, but a tiny share still draws 1 high
    const bars = densityBars(counts, 960);
    expect(bars).toEqual([
      { x: 0, y: 10 - 3.5, width: 9.5, height: 7 },
      { x: 100, y: 9.5, width: 9.5, height: 1 },
      { x: 480, y: 10 - 1.75, width: 9.5, height: 3.5 },
    ]);
  });

  test("a narrow track still gives bars 1 wide", () => {
    const counts = new Array(96).fill(1);
    expect(densityBars(counts, 48).every((b) => b.width === 1)).toBe(true);
  });
});

describe("lifeLine", () => {
  const lane = (metrics: Partial<FileLane["metrics"]>, status = "ACTIVE"): FileLane => ({
    file_id: "f",
    current_path: "a.png",
    original_path: "a.png",
    extension: "png",
    status,
    events: [],
    metrics: {
      snapshot_count: 1,
      event_count: 1,
      modifications: 0,
      renames: 0,
      restores: 0,
      aliases: ["a.png"],
      first_seen: 0,
      last_change: 0,
      lifetime_ms: 0,
      logical_bytes: 0,
      distinct_versions: 1,
      reverted_versions: 0,
      deleted_at: null,
      ...metrics,
    },
  });
  const view = { start: 0, end: 1000 };

  test("a living file runs to the later of its last change and the window's end", () => {
    expect(lifeLine(lane({ first_seen: 250, last_change: 500 }), view, 1000)).toEqual({
      x: 250,
      width: 750,
      deleted: false,
    });
  });

  test("a deleted file stops at its deletion", () => {
    expect(lifeLine(lane({ first_seen: 100, last_change: 300, deleted_at: 400 }, "DELETED"), view, 1000)).toEqual({
      x: 100,
      width: 300,
      deleted: true,
    });
  });

  test("a life outside the window is still at least 1 wide", () => {
    expect(lifeLine(lane({ first_seen: 2000, last_change: 2000, deleted_at: 2100 }), view, 1000).width).toBe(1);
  });
});
