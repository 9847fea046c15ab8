import { expect, test } from "vitest";
import type { FileLane } from "../ipc/types";
import { formatMoment } from "../format/format";
import { laneMetricCells } from "./laneMetrics";

const lane = (over: Partial<FileLane["metrics"]>, status = "ACTIVE"): FileLane => ({
  file_id: "f",
  current_path: "a.png",
  original_path: "a.png",
  extension: "png",
  status,
  events: [],
  metrics: {
    snapshot_count: 4,
    event_count: 6,
    modifications: 3,
    renames: 1,
    restores: 0,
    aliases: ["a.png"],
    first_seen: 1_700_000_000_000,
    last_change: 1_700_000_090_000,
    lifetime_ms: 90_000,
    logical_bytes: 1500,
    distinct_versions: 3,
    reverted_versions: 0,
    deleted_at: null,
    ...over,
  },
});

test("a living file without reverted versions", () => {
  expect(laneMetricCells(lane({})).map((c) => [c.label, c.value])).toEqual([
    ["Versions", "4"],
    ["Distinct", "3"],
    ["Modifications", "3"],
    ["Renames", "1"],
    ["First seen", formatMoment(1_700_000_000_000)],
    ["Last change", formatMoment(1_700_000_090_000)],
    ["Lifetime", "2 min"],
    ["Recorded", "1.5 KB"],
  ]);
});

test("reverted versions and a deletion add their cells", () => {
  const cells = laneMetricCells(lane({ reverted_versions: 2, deleted_at: 1_700_000_100_000 }, "DELETED"));
  const reverted = cells.find((c) => c.label === "Reverted");
  expect(reverted).toEqual({
    label: "Reverted",
    value: "2",
    title: "Versions whose content this file had already held before.",
  });
  expect(cells.map((c) => c.label).indexOf("Reverted")).toBe(4);
  expect(cells.at(-1)).toEqual({ label: "Deleted", value: formatMoment(1_700_000_100_000) });
});
