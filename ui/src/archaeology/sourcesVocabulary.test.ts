import { describe, expect, it } from "vitest";

import {
  cascadeFill,
  cascadeValue,
  collapseRatio,
  collapseText,
  directionPhrase,
  fillWidth,
  groupFindings,
  hypothesisMark,
  relationLine,
  shortPath,
  shownStage,
  stepFacts,
  sweepCaveats,
  sweepCounts,
  trailKey,
} from "./sourcesVocabulary";
import type { Residual, SurveyFinding, SweepStats, TrailStage } from "./types";

const row = (stage: string, mean: number | null, applicable = mean !== null, percent: number | null = null): Residual => ({
  stage,
  note: "",
  mean_difference: mean,
  difference_percent: percent,
  applicable,
});

const stage = (overrides: Partial<TrailStage>): TrailStage => ({
  index: 0,
  label: "x",
  grade: "FACT",
  detail: "",
  artifact_id: null,
  width: null,
  height: null,
  kind: null,
  position_is_evidenced: true,
  evidence: [],
  ...overrides,
});

const sweep = (overrides: Partial<SweepStats> = {}): SweepStats => ({
  roots: ["/photos"],
  files_seen: 12,
  files_opened: 9,
  files_fingerprinted: 8,
  skipped_by_extension: 2,
  skipped_too_large: 1,
  skipped_unreadable: 0,
  skipped_undecodable: 1,
  bytes_read: 2_400_000,
  passed_prefilter: 3,
  truncated: false,
  truncation_reason: null,
  cancelled: false,
  elapsed_ms: 1_250,
  ...overrides,
});

describe("candidate lines", () => {
  it.each([
    ["DUPLICATE_OF", "this image is the same bytes as it"],
    ["REENCODED_FROM", "this image is a re-encoding of it"],
    ["RESIZED_FROM", "this image is a resize of it"],
    ["CROPPED_FROM", "this image is a crop of it"],
    ["TRANSFORMED_FROM", "this image is a transformation of it"],
    ["PARTIAL_MATCH", "this image shares a region with it"],
    ["DERIVED_FROM", "this image is derived from it"],
    ["POSSIBLY_DERIVED_FROM", "this image may be derived from it"],
    ["SOMETHING_LATER", "this image is related to it"],
    ["toString", "this image is related to it"],
    [null, "this image has no established relationship to it"],
  ])("relation %s reads %s", (relation, line) => expect(relationLine(relation)).toBe(line));

  it.each([
    ["CANDIDATE_IS_EARLIER", "This one came later"],
    ["CANDIDATE_IS_LATER", "This one came first"],
    ["UNDETERMINED", "Neither can be placed before the other"],
    [null, "Neither can be placed before the other"],
  ])("direction %s reads %s", (direction, phrase) => expect(directionPhrase(direction)).toBe(phrase));

  it.each([
    [{ kind: "RESIZED", grade: "INFERRED", headline: "RESIZED" }, { label: "Resized", struck: false, suffix: "" }],
    [{ kind: "CROPPED", grade: "POSSIBLE", headline: "MAYBE" }, { label: "Cropped", struck: false, suffix: " ?" }],
    [{ kind: "RESIZED", grade: "UNKNOWN", headline: "NOT A RESIZE" }, { label: "Resized", struck: true, suffix: "" }],
    [{ kind: "NEW_KIND", grade: "FACT", headline: "Its own headline" }, { label: "Its own headline", struck: false, suffix: "" }],
  ] as const)("mark of %o", (h, mark) => expect(hypothesisMark(h)).toEqual(mark));

  it("cuts a long source path after 52 characters and keeps a short one", () => {
    const long = `/home/someone/${"deep/".repeat(12)}original.jpg`;
    expect(shortPath(long)).toBe(`${long.slice(0, 52)}…`);
    expect(shortPath("/photos/original.jpg")).toBe("/photos/original.jpg");
  });

  it("groups findings FACT, INFERRED, POSSIBLE, UNKNOWN in given order, leaving out other grades and empty groups", () => {
    const f = (id: string, grade: string) => ({ grade, candidate: { id } }) as unknown as SurveyFinding;
    const groups = groupFindings([f("a", "POSSIBLE"), f("b", "FACT"), f("c", "TEMPORAL"), f("d", "POSSIBLE"), f("e", "ODD")]);
    expect(groups.map((g) => [g.grade, g.findings.map((x) => x.candidate.id)])).toEqual([
      ["FACT", ["b"]],
      ["POSSIBLE", ["a", "d"]],
    ]);
  });
});

describe("the reduction cascade", () => {
  it.each([
    ["RAW 40 falling to 10", [row("RAW", 40), row("RESIZE NORMALISED", 20), row("ALIGNED", 10)], 0.75],
    ["the smallest is taken, not the last", [row("RAW", 50), row("ALIGNED", 5), row("TONE NORMALISED", 25)], 0.9],
    ["a row that did not apply is ignored", [row("RAW", 20), row("GEOMETRY", 1, false), row("ALIGNED", 10)], 0.5],
    ["no RAW row", [row("RESIZE NORMALISED", 20), row("ALIGNED", 10)], null],
    ["RAW of 0", [row("RAW", 0), row("ALIGNED", 0)], null],
    ["RAW without a difference", [row("RAW", null), row("ALIGNED", 3), row("TONE NORMALISED", 2)], null],
    ["one applicable row", [row("RAW", 12), row("ALIGNED", null)], null],
  ] as const)("collapse ratio: %s", (_, cascade, ratio) => {
    const found = collapseRatio([...cascade]);
    if (ratio === null) expect(found).toBeNull();
    else expect(found).toBeCloseTo(ratio, 12);
  });

  it("words the ratio as a rounded percentage", () => {
    expect(collapseText(0.1935)).toBe("difference fell 19% under normalisation");
    expect(collapseText(0.995)).toBe("difference fell 100% under normalisation");
  });

  it.each([
    [row("RAW", 25.5), 0.1, "10%"],
    [row("ALIGNED", 0), 0, "0.5%"],
    [row("ALIGNED", 300), 1, "100%"],
    [row("GEOMETRY", 12, false), null, null],
    [row("GEOMETRY", null, true), null, null],
  ])("fill of %o", (r, fill, width) => {
    const found = cascadeFill(r);
    if (fill === null) expect(found).toBeNull();
    else expect(found).toBeCloseTo(fill, 12);
    if (width !== null) expect(fillWidth(found as number)).toBe(width);
  });

  it.each([
    [row("RAW", 0.62, true, 0), "0.62 / 255 · 0.0% of the frame"],
    [row("ALIGNED", 2.976, true, 2.64), "2.98 / 255 · 2.6% of the frame"],
    [row("TONE NORMALISED", 7, true, null), "7.00 / 255"],
  ])("value of %o", (r, text) => expect(cascadeValue(r)).toBe(text));
});

describe("the sweep summary", () => {
  it("lists the counts in order, bytes and seconds formatted", () => {
    expect(sweepCounts(sweep()).map((f) => `${f.term}: ${f.value}`)).toEqual([
      "Files seen: 12",
      "Images opened: 9",
      "Fingerprinted: 8",
      "Passed the first pass: 3",
      "Skipped, not an image: 2",
      "Skipped, too large: 1",
      "Skipped, unreadable: 0",
      "Skipped, would not decode: 1",
      "Read: 2.4 MB",
      "Took: 1.3s",
    ]);
  });

  it.each([
    ["a whole sweep", {}, null, []],
    [
      "a stopped sweep with a truncation and a note",
      { cancelled: true, truncation_reason: "The sweep stopped after looking at 20000 files." },
      "41 candidates were analysed and the 40 strongest are shown.",
      [
        "This sweep was stopped before it finished. Anything not listed was not ruled out, it was not examined.",
        "The sweep stopped after looking at 20000 files.",
        "41 candidates were analysed and the 40 strongest are shown.",
      ],
    ],
  ])("caveats of %s", (_, overrides, note, caveats) => expect(sweepCaveats(sweep(overrides), note)).toEqual(caveats));
});

describe("the reconstructed trail", () => {
  const key = trailKey("art_1", 3);

  it.each([
    ["nothing chosen shows the last stage", null, 2],
    ["a choice on this trail stands", { trailKey: key, index: 0 }, 0],
    ["a choice on another subject is dropped", { trailKey: trailKey("art_2", 3), index: 0 }, 2],
    ["a choice on a trail of another length is dropped", { trailKey: trailKey("art_1", 4), index: 3 }, 2],
    ["a choice past the end is clamped", { trailKey: key, index: 9 }, 2],
    ["a negative choice is clamped", { trailKey: key, index: -4 }, 0],
  ])("%s", (_, choice, shown) => expect(shownStage(choice, key, 3)).toBe(shown));

  it("shows stage 0 of an empty trail rather than -1", () => expect(shownStage(null, trailKey("a", 0), 0)).toBe(0));

  const trail = [
    stage({ width: 640, height: 480, grade: "INFERRED" }),
    stage({ width: 407, height: 305, kind: "CROPPED", grade: "INFERRED", position_is_evidenced: false }),
    stage({ width: 407, height: 305, grade: "FACT" }),
    stage({ width: null, height: null, kind: "SOMETHING_NEW", grade: "POSSIBLE" }),
    stage({ width: 0, height: 10 }),
  ];

  it.each([
    [0, []],
    [
      1,
      [
        "Canvas: 640 x 480 → 407 x 305",
        "Scale: 0.636x",
        "Transformation: Cropped",
        "Evidence: INFERRED",
        "Position in the sequence: conventional order only",
      ],
    ],
    [2, ["Evidence: FACT", "Position in the sequence: measured"]],
    [3, ["Transformation: SOMETHING_NEW", "Evidence: POSSIBLE", "Position in the sequence: measured"]],
    [5, []],
  ])("step facts of stage %d", (index, facts) =>
    expect(stepFacts(trail, index).map((f) => `${f.term}: ${f.value}`)).toEqual(facts),
  );

  it("gives no scale when a width is zero", () => {
    const facts = stepFacts([stage({ width: 0, height: 10 }), stage({ width: 20, height: 10 })], 1);
    expect(facts.map((f) => f.term)).toEqual(["Canvas", "Evidence", "Position in the sequence"]);
  });
});
