import { describe, expect, it } from "vitest";

import type { ContentNode, ContinuityAccounting, ContinuityPath } from "../ipc/continuity";
import {
  accountingRows,
  ambiguityStamp,
  chainSentence,
  destinationGroups,
  directionPhrase,
  drawOrder,
  gradeWeight,
  hopCourse,
  hopSegments,
  mapCaption,
  mapLayout,
  nodeDescription,
  nodeTooltip,
  preservationsOfRoute,
  progressStatus,
  routeColour,
  routeName,
  routePlaces,
  traceNotice,
  type PathOrientation,
  weakestStep,
} from "./continuityVocabulary";
import { relationPhrase } from "./sourcesVocabulary";

const node = (content_hash: string, earliest_at: number | null, extra: Partial<ContentNode> = {}): ContentNode => ({
  content_hash,
  is_subject: false,
  occurrences: [],
  occurrence_total: earliest_at === null ? 0 : 1,
  earliest_at,
  projects: [],
  depth: 1,
  ...extra,
});

const orientation = (direction: PathOrientation["direction"], conflict: PathOrientation["conflict"] = null) => ({
  direction,
  conflict,
});

const hop = (from: string, to: string, grade: string) =>
  ({ edge_id: `${from}~${to}`, from, to, grade, relation: "RESIZED_FROM", direction: "UNDETERMINED", reversed: false, summary: grade }) as ContinuityPath["hops"][number];

const path = (id: string, grade: string, nodes: string[], grades: string[] = nodes.slice(1).map(() => grade)): ContinuityPath =>
  ({
    id,
    nodes,
    hops: nodes.slice(1).map((to, i) => hop(nodes[i], to, grades[i])),
    destination: nodes[nodes.length - 1],
    grade,
    direction: orientation("FAR_END_IS_EARLIER"),
    statement: "",
    relation: null,
    destination_earliest_at: null,
  }) as ContinuityPath;

describe("continuity words", () => {
  it.each([
    ["FACT", 4],
    ["TEMPORAL", 3],
    ["INFERRED", 2],
    ["POSSIBLE", 1],
    ["UNKNOWN", 0],
    ["SOMETHING", 0],
    [null, 0],
  ])("grade %s weighs %d", (grade, weight) => expect(gradeWeight(grade)).toBe(weight));

  it.each([
    [orientation("FAR_END_IS_EARLIER"), "the recorded version came first"],
    [orientation("FAR_END_IS_LATER"), "this image came first"],
    [orientation("UNDETERMINED", "CONTRADICTION"), "the steps disagree about the order"],
    [orientation("UNDETERMINED", "UNORIENTED"), "the order was not established"],
    [orientation("UNDETERMINED", null), "the order was not established"],
  ])("direction %o reads %s", (o, phrase) => expect(directionPhrase(o)).toBe(phrase));

  it("names a route button by grade, steps and direction", () => {
    expect(routeName(path("p", "INFERRED", ["s", "a"]))).toBe("INFERRED route, 1 step, the recorded version came first");
    const chain = { ...path("p", "POSSIBLE", ["s", "a", "b"]), direction: orientation("UNDETERMINED", "UNORIENTED") };
    expect(routeName(chain)).toBe("POSSIBLE route, 2 steps, the order was not established");
  });

  it.each([
    [{ is_subject: true, occurrence_total: 0, projects: [] }, "the image being investigated, not recorded"],
    [{ is_subject: true, occurrence_total: 1, projects: ["atlas"] }, "1 recorded moment in atlas"],
    [{ is_subject: false, occurrence_total: 0, projects: [] }, "0 recorded moments in not recorded in any project"],
    [{ is_subject: false, occurrence_total: 3, projects: ["atlas", "birch"] }, "3 recorded moments in 2 projects"],
  ])("describes node %o as %s", (n, text) => expect(nodeDescription(n)).toBe(text));

  it("adds the first recorded instant to a node's tooltip only when known", () => {
    const instant = (at: number) => `T${at}`;
    expect(nodeTooltip(node("a", 7, { projects: ["atlas"] }), instant)).toBe("1 recorded moment in atlas, first recorded T7");
    expect(nodeTooltip(node("s", null, { is_subject: true }), instant)).toBe("the image being investigated, not recorded");
  });

  it.each([
    [0, false, "Nothing KELVORAN has recorded measures as related to this image. That is not proof it came from nowhere."],
    [0, true, "KELVORAN holds this exact content. Nothing else it has recorded measures as related to it."],
    [
      1,
      true,
      "The solid rule is recorded history, moments KELVORAN watched. Everything above and between it is deduction: 1 route measured from pixels, drawn so they cannot be mistaken for the record.",
    ],
    [
      3,
      false,
      "The solid rule is recorded history, moments KELVORAN watched. Everything above and between it is deduction: 3 routes measured from pixels, drawn so they cannot be mistaken for the record.",
    ],
  ])("captions %d routes (anchor %s)", (count, anchored, caption) => expect(mapCaption(count, anchored)).toBe(caption));

  it.each([
    [{ phase: "READING THE INDEX", depth: 0, done: 0, total: 0 }, "READING THE INDEX"],
    [{ phase: "TRACING", depth: 0, done: 0, total: 1 }, "TRACING, 0 of 1"],
    [{ phase: "TRACING", depth: 2, done: 3, total: 6 }, "TRACING, 3 of 6 (step 3)"],
    [{ phase: "BUILDING PATHS", depth: 3, done: 0, total: 0 }, "BUILDING PATHS (step 4)"],
  ] as const)("progress %o reads %s", (p, line) => expect(progressStatus(p)).toBe(line));

  it("words notices, chains, stamps and relations", () => {
    expect(traceNotice(0)).toBe("Nothing KELVORAN has recorded measures as related to this image.");
    expect(traceNotice(1)).toBe("Traced 1 route into recorded history.");
    expect(traceNotice(2)).toBe("Traced 2 routes into recorded history.");
    expect(chainSentence(1)).toBe("One measurement connects these directly.");
    expect(chainSentence(3)).toBe("3 separate measurements, chained. KELVORAN measured each step; it did not measure the whole.");
    expect(ambiguityStamp("AMBIGUOUS_DIRECTION")).toBe("AMBIGUOUS DIRECTION");
    expect(relationPhrase("RESIZED_FROM")).toBe("is a resize of");
    expect(relationPhrase("SOMETHING_NEW")).toBe("is related to");
    expect(relationPhrase(null)).toBe("has no established relationship to");
    expect(routeColour("TEMPORAL")).toBe("var(--temporal)");
    expect(routeColour("FACT")).toBe("var(--fact)");
    expect(routeColour("ODD")).toBe("var(--inferred)");
  });
});

describe("continuity map layout", () => {
  it("spaces untimed nodes 90 apart around the centre, the subject floating, and draws no axis", () => {
    const layout = mapLayout([node("a", null), node("s", null, { is_subject: true }), node("b", null)]);
    expect(layout.span).toBeNull();
    expect(layout.places.get("a")).toEqual({ x: 380, y: 231 });
    expect(layout.places.get("s")).toEqual({ x: 470, y: 54 });
    expect(layout.places.get("b")).toEqual({ x: 560, y: 231 });
  });

  it("puts every node of a single instant at the centre", () => {
    const layout = mapLayout([node("a", 5), node("b", 5), node("s", 5, { is_subject: true })]);
    expect(layout.span).toEqual({ from: 5, to: 5 });
    expect([...layout.places.values()].map((p) => p.x)).toEqual([470, 470, 470]);
    expect(layout.places.get("s")?.y).toBe(54);
  });

  it("spreads timed nodes over 48..892 and floats the untimed ones at the centre", () => {
    const layout = mapLayout([node("a", 100), node("b", 200), node("c", 150), node("u", null)]);
    expect(layout.span).toEqual({ from: 100, to: 200 });
    expect(layout.places.get("a")).toEqual({ x: 48, y: 231 });
    expect(layout.places.get("b")).toEqual({ x: 892, y: 231 });
    expect(layout.places.get("c")).toEqual({ x: 470, y: 231 });
    expect(layout.places.get("u")).toEqual({ x: 470, y: 54 });
  });

  it("draws a hop straight between rows and as an arc above one row, stopping short for the arrowhead", () => {
    expect(hopCourse({ x: 470, y: 54 }, { x: 470, y: 231 })).toBe("M 470 54 L 470 231");
    expect(hopCourse({ x: 470, y: 54 }, { x: 470, y: 231 }, 11)).toBe("M 470 54 L 470 220");
    expect(hopCourse({ x: 48, y: 231 }, { x: 348, y: 231 })).toBe("M 48 231 Q 198 161 348 231");
    expect(hopCourse({ x: 100, y: 231 }, { x: 130, y: 231 })).toBe("M 100 231 Q 115 207 130 231");
    // The arc's end moves back along its last tangent: from (198, 161) towards (348, 231).
    expect(hopCourse({ x: 48, y: 231 }, { x: 348, y: 231 }, 11)).toBe("M 48 231 Q 198 161 338.03 226.35");
  });

  it("skips route hashes that are not content nodes", () => {
    const { places } = mapLayout([node("s", null, { is_subject: true }), node("a", 1)]);
    const route = path("p", "INFERRED", ["s", "x", "a"]);
    expect(routePlaces(route, places)).toHaveLength(2);
    expect(hopSegments(route, places)).toHaveLength(0);
    expect(hopSegments(path("q", "INFERRED", ["s", "a"]), places)).toHaveLength(1);
  });
});

describe("continuity routes", () => {
  it("draws weakest first and keeps report order among equals", () => {
    const routes = [
      path("1", "INFERRED", ["s", "a"]),
      path("2", "UNKNOWN", ["s", "b"]),
      path("3", "POSSIBLE", ["s", "c"]),
      path("4", "INFERRED", ["s", "d"]),
      path("5", "UNKNOWN", ["s", "e"]),
    ];
    expect(drawOrder(routes).map((r) => r.id)).toEqual(["2", "5", "3", "1", "4"]);
  });

  it.each([
    [[], null],
    [["INFERRED"], 0],
    [["INFERRED", "POSSIBLE", "POSSIBLE"], 1],
    [["UNKNOWN", "INFERRED", "UNKNOWN"], 0],
    [["FACT", "TEMPORAL", "INFERRED"], 2],
  ])("the weakest of %o is step %s", (grades, index) =>
    expect(weakestStep(grades.map((grade) => ({ grade: grade as "FACT" })))).toBe(index),
  );

  it("groups routes by destination in the order of each destination's first route", () => {
    const routes = [
      path("1", "INFERRED", ["s", "a"]),
      path("2", "INFERRED", ["s", "b"]),
      path("3", "POSSIBLE", ["s", "b", "a"]),
      path("4", "POSSIBLE", ["s", "c", "b"]),
    ];
    expect(destinationGroups(routes).map((g) => [g.destination, g.paths.map((r) => r.id)])).toEqual([
      ["a", ["1", "3"]],
      ["b", ["2", "4"]],
    ]);
  });

  it("lists the preservations holding any of a route's nodes", () => {
    const kept = [
      { id: "p1", members: [{ content_hash: "x" }] },
      { id: "p2", members: [{ content_hash: "y" }, { content_hash: "a" }] },
    ];
    expect(preservationsOfRoute(["s", "a"], kept).map((p) => p.id)).toEqual(["p2"]);
    expect(preservationsOfRoute(["s"], kept)).toEqual([]);
  });

  it("accounts for the trace, conditional rows only above 0", () => {
    const zero: ContinuityAccounting = {
      corpus_size: 1200,
      scalar_survivors: 40,
      signal_survivors: 9,
      investigations: 3,
      cascade_cache_hits: 0,
      graph_nodes: 2,
      graph_edges: 1,
      paths_explored: 1,
      cycles_avoided: 0,
      paths_returned: 1,
      unavailable_candidates: 0,
      dropped_at_frontier: 0,
      dropped_at_neighbours: 0,
      truncated_at_depth: 0,
      dropped_per_destination: 0,
      dropped_at_results: 0,
      investigation_budget_exhausted: false,
      path_budget_exhausted: false,
      cancelled: false,
      elapsed_ms: 10,
    };
    expect(accountingRows(zero).map((r) => r.term)).toEqual([
      "Recorded content in the index",
      "Passed the cheap column gate",
      "Passed the fingerprint gate",
      "Actually decoded and compared",
      "Content nodes on the map",
      "Measured connections",
      "Routes considered",
      "Routes shown",
    ]);
    const all = accountingRows({ ...zero, cascade_cache_hits: 2, cycles_avoided: 1, unavailable_candidates: 4 });
    expect(all.map((r) => [r.term, r.value, r.note])).toEqual([
      ["Recorded content in the index", 1200, null],
      ["Passed the cheap column gate", 40, null],
      ["Passed the fingerprint gate", 9, null],
      ["Actually decoded and compared", 3, "the expensive number"],
      ["Answered from earlier comparisons", 2, "measured before, not measured again"],
      ["Content nodes on the map", 2, null],
      ["Measured connections", 1, null],
      ["Routes considered", 1, null],
      ["Routes shown", 1, null],
      ["Loops declined", 1, "a route that returns to content it already visited is not a longer route"],
      ["Recorded but unreadable", 4, "bytes released; the record survives"],
    ]);
  });
});
