import { describe, expect, test } from "vitest";

import type { MemoryMatch } from "../ipc/memory";
import { constellationLabels, instant } from "./constellationLabels";
import { anchorPlaces } from "./memoryVocabulary";

const MINUTE = 60_000;
const T0 = new Date(2026, 2, 14, 9, 30, 0).getTime();

const match = (path: string, recorded_at: number, grade = "INFERRED", occurrence_total = 1) =>
  ({ anchor: { path_at_the_time: path, recorded_at }, occurrence_total, verdict: { grade } }) as unknown as MemoryMatch;

const labelsOf = (matches: MemoryMatch[], endLabel = "MAR 14, MAR 14") =>
  constellationLabels(matches, anchorPlaces(matches), endLabel).map((l) => ({
    members: l.members,
    grade: l.grade,
    lines: l.lines.map((line) => line.text),
  }));

describe("constellation labels", () => {
  test("matches recorded apart keep their own labels, as the figure writes them", () => {
    const matches = [
      match("a.png", T0, "FACT"),
      match("b.png", T0 + 30 * MINUTE, "POSSIBLE", 3),
      match("c.png", T0 + 60 * MINUTE),
    ];
    expect(labelsOf(matches)).toEqual([
      { members: [0], grade: "FACT", lines: ["a.png", instant(T0)] },
      { members: [1], grade: "POSSIBLE ?", lines: ["b.png", instant(T0 + 30 * MINUTE), "3 recorded moments"] },
      { members: [2], grade: "INFERRED", lines: ["c.png", instant(T0 + 60 * MINUTE)] },
    ]);
  });

  test("a crowd recorded within seconds gets one label with its count, its grades and its instants", () => {
    const crowd = [0, 1, 2, 3, 4].map((i) => match(`edit-${i}.png`, T0 + i * 1000, i === 2 ? "POSSIBLE" : "INFERRED"));
    const matches = [...crowd, match("late.png", T0 + 90 * MINUTE)];
    const [first, second] = labelsOf(matches);
    expect(first).toEqual({
      members: [0, 1, 2, 3, 4],
      grade: "INFERRED, POSSIBLE ?",
      lines: ["5 matches", `${instant(T0)}–${instant(T0 + 4000).split(" ").at(-1)}`],
    });
    expect(second.members).toEqual([5]);
  });

  test("a label the end of the axis would cover drops to the second row, under the axis labels", () => {
    const matches = [match("first.png", T0), match("last.png", T0 + MINUTE)];
    const [atStart, atEnd] = constellationLabels(matches, anchorPlaces(matches), "MAR 14, MAR 14");
    expect(atStart.lines.map((l) => l.y)).toEqual([312, 325]);
    expect(atEnd.lines.map((l) => l.y)).toEqual([312, 325]);
    const alone = [match("only.png", T0)];
    expect(constellationLabels(alone, anchorPlaces(alone), "ONE MOMENT")[0].lines.map((l) => l.y)).toEqual([276, 289]);
  });
});
