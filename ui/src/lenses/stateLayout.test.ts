import { describe, expect, test } from "vitest";
import {
  GRID_GAP,
  OVERSCAN_ROWS,
  type StageLayout,
  type StageMetrics,
  columnCount,
  gridPadding,
  stageLayout,
  visibleSpan,
} from "./stateLayout";

// Two columns of plates 100 px tall: a row and its gap are 114 px.
const metrics: StageMetrics = { gridWidth: 310, plateHeight: 100, headerHeight: 40, gridTop: 50, chrome: 66 };
const PITCH = 100 + GRID_GAP;

/** Each built section as [group, first row, last row]. */
const built = (layout: StageLayout, scrollTop: number, height: number) =>
  visibleSpan(layout, scrollTop, height).groups.map((g) => [g.index, g.firstRow, g.lastRow]);

describe("columnCount", () => {
  test.each([
    [0, 1],
    [100, 1],
    [148, 1],
    [309, 1],
    [310, 2],
    [471, 2],
    [472, 3],
    [1000, 6],
    [1634, 10],
  ])("a grid %d px wide has %d columns", (width, columns) => {
    expect(columnCount(width)).toBe(columns);
  });
});

describe("stageLayout", () => {
  test("sections follow the header and one another; an empty group is its header alone", () => {
    const layout = stageLayout([3, 0, 5], metrics);
    expect(layout.columns).toBe(2);
    expect(layout.groups).toEqual([
      { top: 40, height: 66 + 2 * 100 + GRID_GAP, rows: 2 },
      { top: 320, height: 66, rows: 0 },
      { top: 386, height: 66 + 3 * 100 + 2 * GRID_GAP, rows: 3 },
    ]);
    expect(layout.height).toBe(780);
  });

  test("one file less or more than a full row", () => {
    const rows = (count: number) => stageLayout([count], { ...metrics, gridWidth: 472 }).groups[0].rows;
    expect([1, 2, 3, 4, 6, 7].map(rows)).toEqual([1, 1, 1, 2, 2, 3]);
  });
});

describe("visibleSpan", () => {
  const layout = stageLayout([3, 0, 5], metrics);

  test.each([
    // The view from the top reaches the third section's first row with the overscan.
    ["at the top", 0, 300, [[0, 0, 2], [1, 0, 0], [2, 0, 1]]],
    // Scrolled to the end: the first section's first row lies more than the overscan above.
    ["at the end", 480, 300, [[0, 1, 2], [1, 0, 0], [2, 0, 3]]],
    ["further down, the first section is left out", 600, 150, [[1, 0, 0], [2, 0, 3]]],
    // A state of fewer files came in while the view was further down than its whole height.
    ["an offset beyond the end shows the end", 50000, 300, [[0, 1, 2], [1, 0, 0], [2, 0, 3]]],
    ["a view of no height (hidden) still builds the overscan", 0, 0, [[0, 0, 2]]],
  ])("%s", (_, scrollTop, height, expected) => {
    expect(built(layout, scrollTop, height)).toEqual(expected);
  });

  test("in a long section, the rows in view and OVERSCAN_ROWS either side", () => {
    const long = stageLayout([1, 2000, 1], metrics);
    const gridTop = long.groups[1].top + metrics.gridTop;
    const scrollTop = gridTop + 500 * PITCH + 30;
    const [[index, first, last]] = built(long, scrollTop, 3 * PITCH);
    expect(index).toBe(1);
    expect(first).toBe(500 - OVERSCAN_ROWS);
    // Rows 500 to 503 are in sight (503 in part), then the overscan.
    expect(last).toBe(504 + OVERSCAN_ROWS);
  });

  test("the spacers and paddings keep every section's place and the whole height", () => {
    const many = stageLayout([7, 0, 1, 300, 2, 0, 45, 1], metrics);
    for (const scrollTop of [0, 200, 1000, 9000, 17000, many.height - 400, many.height]) {
      const span = visibleSpan(many, scrollTop, 400);
      let top = metrics.headerHeight + span.before;
      for (const group of span.groups) {
        const place = many.groups[group.index];
        expect(top).toBe(place.top);
        const { top: above, bottom: below } = gridPadding(many, group);
        const builtRows = group.lastRow - group.firstRow;
        const grid = above + below + (builtRows === 0 ? 0 : builtRows * 100 + (builtRows - 1) * GRID_GAP);
        expect(metrics.chrome + grid).toBe(place.height);
        top += place.height;
      }
      expect(top + span.after).toBe(many.height);
    }
  });

  test("a file far down is built only once the view reaches its row", () => {
    // 50 folders of 400 files; the selected file is the 41st folder's 391st (row 195).
    const far = stageLayout(new Array(50).fill(400), metrics);
    const row = Math.floor(390 / far.columns);
    const builds = (scrollTop: number) =>
      visibleSpan(far, scrollTop, 600).groups.some(
        (g) => g.index === 40 && g.firstRow * far.columns <= 390 && 390 < g.lastRow * far.columns,
      );
    expect(builds(0)).toBe(false);
    const rowTop = far.groups[40].top + metrics.gridTop + row * PITCH;
    expect(builds(rowTop - 300)).toBe(true);
    expect(builds(rowTop + 100 + (OVERSCAN_ROWS + 1) * PITCH)).toBe(false);
  });

  test("no group at all", () => {
    const none = stageLayout([], metrics);
    expect(none.height).toBe(40);
    expect(visibleSpan(none, 0, 300)).toEqual({ groups: [], before: 0, after: 0 });
  });
});
