import { describe, expect, test } from "vitest";
import type { ProjectStats } from "../ipc/types";
import { dedupPercent, mastheadReadouts, watchToggleLabel } from "./masthead";

const stats = (over: Partial<ProjectStats> = {}): ProjectStats => ({
  tracked_files: 3,
  active_files: 1234,
  deleted_files: 0,
  snapshot_count: 20,
  event_count: 31,
  unique_objects: 7,
  logical_bytes: 4000,
  physical_bytes: 1000,
  first_event_at: null,
  last_event_at: null,
  ...over,
});

describe("dedupPercent", () => {
  test.each([
    [4000, 1000, 75],
    [1000, 1000, 0],
    [3, 2, 33],
    [3, 1, 67],
    [1000, 995, 1], // 0.5 rounds up
    [1000, 0, 100],
    [0, 0, null],
    [-5, 0, null],
    [100, 101, null],
  ])("logical %d, physical %d -> %s", (logical, physical, expected) => {
    expect(dedupPercent(logical, physical)).toBe(expected);
  });
});

describe("mastheadReadouts", () => {
  test("every readout reads n/a while the figures are missing", () => {
    const readouts = mastheadReadouts(null);
    expect(readouts.map((r) => r.label)).toEqual(["Files", "Versions", "Events", "On disk", "Deduped"]);
    expect(readouts.every((r) => r.value === "n/a")).toBe(true);
  });

  test("values, muted cells and tooltips from the figures", () => {
    const readouts = mastheadReadouts(stats({ logical_bytes: 1_500_000, physical_bytes: 300_000, unique_objects: 1200 }));
    expect(readouts.map((r) => [r.value, r.muted])).toEqual([
      ["1,234", false],
      ["20", false],
      ["31", false],
      ["300 KB", true],
      ["80%", true],
    ]);
    expect(readouts[3].title).toBe("1.5 MB of versions stored as 1,200 unique objects");
    expect(readouts[4].title).toBe(
      "Share of disk saved by storing identical content once instead of once per version.",
    );
  });

  test("the saved share is n/a when more is on disk than the versions hold", () => {
    expect(mastheadReadouts(stats({ logical_bytes: 10, physical_bytes: 11 }))[4].value).toBe("n/a");
  });
});

test.each([
  ["RECORDING", "Stop watching"],
  ["SCANNING", "Stop watching"],
  ["IDLE", "Start watching"],
  ["ERROR", "Start watching"],
] as const)("watch toggle while %s", (state, label) => {
  expect(watchToggleLabel(state)).toBe(label);
});
