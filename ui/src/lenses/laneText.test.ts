import { describe, expect, test } from "vitest";
import type { FileLane, LaneEvent } from "../ipc/types";
import { formatClock, formatMoment } from "../format/format";
import { lanesHeading, laneTooltip, markTooltip, windowText } from "./laneText";

const lane = (aliases: string[], snapshot_count: number, event_count: number): FileLane => ({
  file_id: "f",
  current_path: aliases.at(-1)!,
  original_path: aliases[0],
  extension: "png",
  status: "ACTIVE",
  events: [],
  metrics: {
    snapshot_count,
    event_count,
    modifications: 0,
    renames: aliases.length - 1,
    restores: 0,
    aliases,
    first_seen: 1_700_000_000_000,
    last_change: 1_700_000_000_000,
    lifetime_ms: 0,
    logical_bytes: 0,
    distinct_versions: 1,
    reverted_versions: 0,
    deleted_at: null,
  },
});

describe("laneTooltip", () => {
  const seen = formatMoment(1_700_000_000_000);
  test("one path: no alias line", () => {
    expect(laneTooltip(lane(["a.png"], 1, 1))).toBe(`a.png\n1 version · 1 events\nfirst seen ${seen}`);
  });
  test("several paths, in order", () => {
    expect(laneTooltip(lane(["a.png", "b/a.png", "c.png"], 3, 5))).toBe(
      `c.png\n3 versions · 5 events\nfirst seen ${seen}\nalso known as: a.png → b/a.png → c.png`,
    );
  });
});

describe("markTooltip", () => {
  const base: LaneEvent = {
    id: "e",
    timestamp: 1_700_000_000_000,
    event_type: "RENAME",
    evidence: "WATCHER",
    snapshot_id: null,
    path: "b/a.png",
  };
  const clock = formatClock(base.timestamp);
  test.each([
    ["WATCHER", `${clock}  RENAME  b/a.png`],
    ["SCAN", `${clock}  RENAME  b/a.png  (SCAN)`],
    ["CONTENT_MATCH", `${clock}  RENAME  b/a.png  (CONTENT_MATCH)`],
  ] as const)("evidence %s", (evidence, text) => {
    expect(markTooltip({ ...base, evidence })).toBe(text);
  });
});

test.each([
  [0, false, "0 files"],
  [1, false, "1 files"], // the count of lanes, worded as one phrase
  [12, false, "12 files"],
  [1, true, "Focused file"],
])("heading for %d lanes, focused %s", (n, focused, text) => {
  expect(lanesHeading(n, focused)).toBe(text);
});

test("window text without seconds", () => {
  const start = new Date(2024, 0, 5, 9, 7, 59).getTime();
  const end = new Date(2024, 0, 5, 23, 30, 1).getTime();
  expect(windowText({ start, end })).toBe("09:07 → 23:30");
});
