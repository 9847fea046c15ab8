import { describe, expect, test } from "vitest";
import type { Relationship } from "../ipc/types";
import { gradeCounts, kindText, relationGroups, relationInstant, relationsHeading } from "./relations";

const rel = (grade: string, from: string, to: string, at = 0): Relationship => ({
  kind: "SAME_IDENTITY",
  grade,
  from_file_id: from,
  to_file_id: to,
  from_label: `${from}.png`,
  to_label: `${to}.png`,
  at,
  detail: "",
});

const all = [
  rel("TEMPORAL", "a", "b", 1),
  rel("FACT", "a", "a", 2),
  rel("POSSIBLE", "c", "d", 3),
  rel("FACT", "c", "b", 4),
  rel("UNKNOWN", "a", "c", 5),
  rel("TEMPORAL", "d", "c", 6),
];

const shape = (groups: ReturnType<typeof relationGroups>) =>
  groups.map((g) => [g.grade, g.relationships.map((r) => r.at)]);

test("counts by grade over all relationships, unknown grades ignored", () => {
  expect(gradeCounts([...all, rel("WHATEVER", "x", "y")])).toEqual({
    FACT: 2,
    TEMPORAL: 2,
    INFERRED: 0,
    POSSIBLE: 1,
    UNKNOWN: 1,
  });
});

describe("relationGroups", () => {
  test.each([
    ["ALL", false, null, [["FACT", [2, 4]], ["TEMPORAL", [1, 6]]]],
    ["FACT", false, null, [["FACT", [2, 4]]]],
    ["INFERRED", false, null, []],
    ["POSSIBLE", false, null, []], // counted, never listed
    ["ALL", true, "b", [["FACT", [4]], ["TEMPORAL", [1]]]],
    ["ALL", true, "a", [["FACT", [2]], ["TEMPORAL", [1]]]],
    ["TEMPORAL", true, "c", [["TEMPORAL", [6]]]],
    ["ALL", false, "b", [["FACT", [2, 4]], ["TEMPORAL", [1, 6]]]],
    ["ALL", true, null, [["FACT", [2, 4]], ["TEMPORAL", [1, 6]]]], // nothing selected: no narrowing
  ] as const)("filter %s, selected only %s, file %s", (filter, selectedOnly, fileId, expected) => {
    expect(shape(relationGroups(all, filter, selectedOnly, fileId))).toEqual(expected);
  });

  test("groups come in the order FACT, INFERRED, TEMPORAL", () => {
    const groups = relationGroups([rel("TEMPORAL", "a", "b"), rel("INFERRED", "a", "b"), rel("FACT", "a", "b")], "ALL", false, null);
    expect(groups.map((g) => g.grade)).toEqual(["FACT", "INFERRED", "TEMPORAL"]);
  });
});

test.each([
  ["SAME_IDENTITY", "Same file"],
  ["IDENTICAL_CONTENT", "Identical content"],
  ["APPEARED_AFTER", "Appeared after"],
  ["REOCCUPIED_PATH", "Name reused"],
  ["SPLIT_FROM", "SPLIT_FROM"],
])("kind %s reads %s", (kind, text) => {
  expect(kindText(kind)).toBe(text);
});

test.each([
  [0, "0 relationships"],
  [1, "1 relationship"],
  [2, "2 relationships"],
])("heading for %d", (n, text) => {
  expect(relationsHeading(n)).toBe(text);
});

test("instant without seconds", () => {
  expect(relationInstant(new Date(2024, 2, 7, 8, 5, 59).getTime())).toBe("MAR 07 08:05");
});
