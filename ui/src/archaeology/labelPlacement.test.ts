import { describe, expect, test } from "vitest";
import { type Box, keepInside, type LabelPlan, overlaps, placeLabels, type PlacementRules, textBox } from "./labelPlacement";

// A label 40 wide and 10 high; row r stands 12 lower than row r - 1.
const rules = (rows: number, fixed: Box[] = [], width = 400): PlacementRules => ({
  rows,
  fixed,
  width,
  boxesOf: (_members, x, row) => [{ left: x - 20, right: x + 20, top: row * 12, bottom: row * 12 + 10 }],
});

const summary = (plans: LabelPlan[]) => plans.map((p) => ({ members: p.members, row: p.row }));

describe("placing labels", () => {
  test.each([
    ["points far apart keep a label each in the first row", [50, 150, 250], 2, [[0], [1], [2]], [0, 0, 0]],
    ["two close points are staggered", [100, 110], 2, [[0], [1]], [0, 1]],
    ["three close points with two rows share one label", [100, 110, 125], 2, [[0, 1, 2]], [0]],
    ["a crowd shares one label, a point apart keeps its own", [100, 104, 108, 112, 180], 2, [[0, 1, 2, 3], [4]], [0, 0]],
    ["points at one place share one label", [200, 200, 200, 200], 2, [[0, 1, 2, 3]], [0]],
    ["with one row, close points are merged at once", [100, 110, 300], 1, [[0, 1], [2]], [0, 0]],
    ["labels are taken in the order of their places", [300, 100], 2, [[1], [0]], [0, 0]],
  ])("%s", (_what, places, rows, members, rowsGiven) => {
    const plans = placeLabels(places, rules(rows));
    expect(summary(plans)).toEqual(members.map((m, i) => ({ members: m, row: rowsGiven[i] })));
  });

  test("a label that would cover a fixed text moves to a free row", () => {
    const fixed = [{ left: 80, right: 140, top: 0, bottom: 10 }];
    expect(summary(placeLabels([100, 300], rules(2, fixed)))).toEqual([
      { members: [0], row: 1 },
      { members: [1], row: 0 },
    ]);
  });

  test("a label at the edge is moved inside the figure; its point is not", () => {
    const [plan] = placeLabels([5], rules(1));
    expect(plan.x).toBe(20);
    expect(keepInside(395, 40, 400)).toBe(380);
    expect(keepInside(200, 40, 400)).toBe(200);
  });

  test("whatever the places, every point is named once and no two labels overlap", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const fixed = [{ left: 0, right: 90, top: 0, bottom: 10 }, { left: 320, right: 400, top: 0, bottom: 10 }];
    for (let round = 0; round < 300; round++) {
      const places = Array.from({ length: 1 + Math.floor(random() * 24) }, () => 20 + random() * 360);
      const r = rules(2, fixed);
      const plans = placeLabels(places, r);
      expect(plans.flatMap((p) => p.members).sort((a, b) => a - b)).toEqual(places.map((_, i) => i));
      const boxes = plans.flatMap((p) => r.boxesOf(p.members, p.x, p.row));
      for (const [i, a] of boxes.entries()) {
        expect(fixed.some((f) => overlaps(a, f))).toBe(false);
        for (const b of boxes.slice(i + 1)) expect(overlaps(a, b)).toBe(false);
        expect(a.left).toBeGreaterThanOrEqual(0);
        expect(a.right).toBeLessThanOrEqual(400);
      }
    }
  });
});

describe("the extent of a line of text", () => {
  test.each([
    ["start", 100, 154],
    ["middle", 73, 127],
    ["end", 46, 100],
  ] as const)("anchored at its %s", (anchor, left, right) => {
    // Ten characters of 9-unit monospaced type, 5.4 units each, 2 units of room either side.
    const box = textBox("0123456789", { x: 100, y: 50, anchor }, { size: 9 });
    expect([Math.round(box.left + 2), Math.round(box.right - 2)]).toEqual([left, right]);
    expect(box.top).toBeLessThan(50 - 7);
    expect(box.bottom).toBeGreaterThan(50);
  });
});
