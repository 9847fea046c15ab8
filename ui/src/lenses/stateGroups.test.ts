import { describe, expect, test } from "vitest";
import type { FileStateAt } from "../ipc/types";
import { formatMoment } from "../format/format";
import { emptyStateText, groupByFolder, plateTooltip, stageSummary } from "./stateGroups";

const file = (path: string, size = 10): FileStateAt => ({
  file_id: `id:${path}`,
  path,
  snapshot_id: `snap:${path}`,
  extension: "png",
  stored: true,
  size,
  content_hash: "ab".repeat(32),
  snapshot_created_at: Date.UTC(2024, 0, 5, 12, 3, 9),
});

const layout = (paths: string[]) =>
  groupByFolder(paths.map((p) => file(p))).map((g) => [g.title, g.files.map((f) => f.path)]);

describe("groupByFolder", () => {
  test("files only at the root form one group", () => {
    expect(layout(["b.png", "a.png"])).toEqual([["PROJECT ROOT", ["b.png", "a.png"]]]);
  });

  test("the root comes first even when a folder sorts before it; folders in locale order", () => {
    expect(layout(["zeta/z.png", "top.png", "Alpha/a.png", "beta/b.png", "alpha/c.png", "beta/a.png"])).toEqual([
      ["PROJECT ROOT", ["top.png"]],
      ["alpha/", ["alpha/c.png"]],
      ["Alpha/", ["Alpha/a.png"]],
      ["beta/", ["beta/b.png", "beta/a.png"]],
      ["zeta/", ["zeta/z.png"]],
    ]);
  });

  test("nested folders are groups of their own, named by their whole path", () => {
    expect(layout(["a/b/c.png", "a/d.png"])).toEqual([
      ["a/", ["a/d.png"]],
      ["a/b/", ["a/b/c.png"]],
    ]);
  });

  test("no files, no groups", () => {
    expect(groupByFolder([])).toEqual([]);
  });
});

test.each([
  [true, true, "This project is empty right now", "Add a file to the watched folder"],
  [true, false, "Nothing existed here yet", "Move the playhead forward to watch the project appear"],
  [false, true, "Nothing recorded yet", "Create or edit a file in the watched folder"],
  [false, false, "Nothing recorded yet", "Create or edit a file in the watched folder"],
])("empty stage: history %s, live %s", (hasHistory, live, line, hint) => {
  expect(emptyStateText(hasHistory, live)).toEqual({ line, hint });
});

test.each([
  [[], "0 files · 0 B"],
  [[900], "1 file · 900 B"],
  [[900, 600, 1_000_000], "3 files · 1.0 MB"],
])("summary of sizes %j", (sizes, expected) => {
  expect(stageSummary(sizes.map((s, i) => file(`f${i}.png`, s)))).toBe(expected);
});

test("plate tooltip: path, recorded moment and full hash on three lines", () => {
  const f = file("art/logo.png");
  expect(plateTooltip(f)).toBe(
    `art/logo.png\nversion recorded ${formatMoment(f.snapshot_created_at)}\nsha-256 ${"ab".repeat(32)}`,
  );
});
