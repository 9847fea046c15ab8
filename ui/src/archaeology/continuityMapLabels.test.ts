import { describe, expect, test } from "vitest";

import type { ContentNode } from "../ipc/continuity";
import { questionMarks, subjectLabelPlace } from "./continuityMapLabels";
import { AXIS_Y, FLOATING_Y, mapLayout, MAP_WIDTH } from "./continuityVocabulary";

const node = (content_hash: string, earliest_at: number | null, is_subject = false): ContentNode => ({
  content_hash,
  is_subject,
  occurrences: [],
  occurrence_total: earliest_at === null ? 0 : 1,
  earliest_at,
  projects: [],
  depth: 1,
});

const marksOf = (nodes: ContentNode[], ambiguous: string[]) =>
  questionMarks(nodes, mapLayout(nodes).places, new Set(ambiguous)).map((m) => [m.text, Math.round(m.x), m.y]);

describe("the map's question marks", () => {
  test.each([
    [
      "one above each square standing apart",
      [node("a", 0), node("b", 500), node("c", 1000)],
      ["a", "c"],
      [["?", 48, AXIS_Y - 14], ["?", 892, AXIS_Y - 14]],
    ],
    [
      "one with a count over squares recorded together",
      [node("a", 0), node("b", 1), node("c", 2), node("d", 1000)],
      ["a", "b", "c", "d"],
      [["? ×3", 49, AXIS_Y - 14], ["?", 892, AXIS_Y - 14]],
    ],
    [
      "beside the subject's ring, whose label stands above it",
      [node("s", null, true), node("a", 0), node("b", 1000)],
      ["s"],
      [["?", 487, FLOATING_Y - 6]],
    ],
    [
      "under a square the subject's label would cover",
      [node("s", null, true), node("u", null), node("a", 0), node("b", 1000)],
      ["u"],
      [["?", 470, FLOATING_Y + 26]],
    ],
  ])("%s", (_what, nodes, ambiguous, expected) => {
    expect(marksOf(nodes, ambiguous)).toEqual(expected);
  });
});

test("the subject's label stays inside the map when its ring stands at an edge", () => {
  const left = subjectLabelPlace({ x: 48, y: FLOATING_Y });
  const right = subjectLabelPlace({ x: MAP_WIDTH - 48, y: FLOATING_Y });
  expect(left.x).toBeGreaterThan(48);
  expect(right.x).toBeLessThan(MAP_WIDTH - 48);
  expect(MAP_WIDTH - right.x).toBeCloseTo(left.x, 6);
  expect(subjectLabelPlace({ x: 470, y: FLOATING_Y })).toEqual({ x: 470, y: FLOATING_Y - 20 });
});
