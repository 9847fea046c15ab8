import { describe, expect, test } from "vitest";
import { formatMoment } from "../../format/format";
import type { SnapshotComparison } from "../../ipc/types";
import {
  addedShare,
  bandTicks,
  ComparisonStore,
  commonFacts,
  diffNote,
  diffViewKind,
  dimensionsFact,
  elapsedText,
  hunkAnchor,
  lineGaugeWord,
  lineSign,
  magnitudeColour,
  pairKey,
  partnerOptionText,
  regionFill,
  totalLinesText,
} from "./comparison";

const comparison = (id: number) => ({ before_snapshot_id: `b${id}` }) as unknown as SnapshotComparison;

describe("the comparison store", () => {
  test("keeps 120 pairs and drops the one inserted first; a hit refreshes nothing", () => {
    const store = new ComparisonStore();
    for (let i = 0; i < 120; i += 1) store.put(pairKey(`a${i}`, `b${i}`), comparison(i));
    expect(store.size).toBe(120);
    expect(store.get("a0|b0")).toBeDefined();
    store.put(pairKey("a120", "b120"), comparison(120));
    expect(store.size).toBe(120);
    expect(store.get("a0|b0")).toBeUndefined();
    expect(store.get("a1|b1")).toBeDefined();
    expect(store.get("a120|b120")).toBeDefined();
  });
  test("writing a pair again replaces it without dropping another", () => {
    const store = new ComparisonStore(2);
    store.put("x|y", comparison(1));
    store.put("y|z", comparison(2));
    store.put("x|y", comparison(3));
    expect(store.size).toBe(2);
    expect(store.get("x|y")?.before_snapshot_id).toBe("b3");
  });
  test("keys are ordered", () => {
    expect(pairKey("a", "b")).toBe("a|b");
    expect(pairKey("b", "a")).not.toBe(pairKey("a", "b"));
  });
});

describe("the diff view", () => {
  test.each([
    [{ text: { hunks: [] }, kind: "TEXT", diff_url: null }, "TEXT"],
    [{ text: null, kind: "IMAGE", diff_url: "kelvoran://localhost/diff/a/b" }, "IMAGE"],
    [{ text: null, kind: "IMAGE", diff_url: null }, "NOTE"],
    [{ text: null, kind: "METADATA", diff_url: null }, "NOTE"],
  ])("%o shows %s", (c, kind) => {
    expect(diffViewKind(c as unknown as SnapshotComparison)).toBe(kind);
  });
  test("the note is the reason, else a fixed line", () => {
    expect(diffNote({ unavailable_reason: "Vector images are displayed but not measured." })).toBe(
      "Vector images are displayed but not measured.",
    );
    expect(diffNote({ unavailable_reason: null })).toBe("Nothing to compare visually");
  });
  test("hunk anchors and line signs", () => {
    expect(hunkAnchor({ before_start: 7, after_start: 9 })).toBe("@ 7 → 9");
    expect(lineSign({ kind: "ADDED" })).toBe("+");
    expect(lineSign({ kind: "REMOVED" })).toBe("−");
    expect(lineSign({ kind: "CONTEXT" })).toBe(" ");
  });
  test("the partner option", () => {
    const t = Date.UTC(2026, 11, 21, 18, 49, 8);
    expect(partnerOptionText(0, t)).toBe(`01 · ${formatMoment(t)}`);
    expect(partnerOptionText(11, t)).toBe(`12 · ${formatMoment(t)}`);
  });
});

describe("the change analysis", () => {
  test("elapsed time", () => {
    expect(elapsedText(0)).toBe("same instant");
    expect(elapsedText(-5)).toBe("same instant");
    expect(elapsedText(42_000)).toBe("42s");
  });
  test("a size that did not move has no Change fact", () => {
    const facts = commonFacts({ before_recorded_at: 0, after_recorded_at: 1, before_size: 5, after_size: 5, size_delta: 0 });
    expect(facts.map((f) => f.label)).toEqual(["Earlier", "Later", "Size"]);
    expect(facts[2].value).toBe("5 B");
  });
  test("a shrink of 2,048 bytes reads as a minus and 2.0 KB in the shrank colour", () => {
    const facts = commonFacts({
      before_recorded_at: 0,
      after_recorded_at: 1,
      before_size: 4096,
      after_size: 2048,
      size_delta: -2048,
    });
    expect(facts[2].value).toBe("4.1 KB → 2.0 KB");
    expect(facts[3]).toEqual({ label: "Change", value: "−2.0 KB", tone: "shrank" });
    const grew = commonFacts({ before_recorded_at: 0, after_recorded_at: 1, before_size: 1, after_size: 11, size_delta: 10 });
    expect(grew[3]).toEqual({ label: "Change", value: "+10 B", tone: "grew" });
  });
  test.each([
    ["NEGLIGIBLE", "var(--create)"],
    ["minimal", "var(--create)"],
    ["MINOR", "var(--ink)"],
    ["SUBSTANTIAL", "var(--modify)"],
    ["MAJOR", "var(--playhead)"],
    ["OTHER", "var(--ink-dim)"],
  ])("magnitude %s is %s", (magnitude, colour) => {
    expect(magnitudeColour(magnitude)).toBe(colour);
  });
  test("ticks stand at every band's lower bound but the first", () => {
    const bands = [
      { label: "NEGLIGIBLE", lower: 0, upper: 2 },
      { label: "MINIMAL", lower: 3, upper: 15 },
      { label: "MAJOR", lower: 71, upper: 100 },
    ];
    expect(bandTicks(bands)).toEqual([
      { at: 3, title: "MINIMAL: 3–15" },
      { at: 71, title: "MAJOR: 71–100" },
    ]);
  });
  test("dimensions", () => {
    const same = dimensionsFact({ dimensions_changed: false, before: { width: 4, height: 3 }, after: { width: 4, height: 3 } });
    expect(same).toEqual({ label: "Dimensions", value: "4 × 3", title: "Unchanged." });
    const changed = dimensionsFact({ dimensions_changed: true, before: { width: 100, height: 100 }, after: { width: 100, height: 101 } });
    expect(changed.value).toBe("100×100 → 100×101");
    expect(changed.tone).toBe("grew");
  });
  test("a region's bar shows at least 1%", () => {
    expect(regionFill(0.2)).toBe(1);
    expect(regionFill(37.5)).toBe(37.5);
  });
  test("line gauge texts", () => {
    expect(lineGaugeWord({ identical: true, lines_added: 0, lines_removed: 0 })).toBe("IDENTICAL");
    expect(lineGaugeWord({ identical: false, lines_added: 5, lines_removed: 3 })).toBe("8 LINES");
    expect(addedShare({ lines_added: 0, lines_removed: 0 })).toBe(0);
    expect(addedShare({ lines_added: 3, lines_removed: 1 })).toBe(75);
    expect(totalLinesText({ line_count_delta: 0, before_line_count: 9, after_line_count: 9 })).toBe("9");
    expect(totalLinesText({ line_count_delta: 2, before_line_count: 9, after_line_count: 11 })).toBe("9 → 11");
  });
});
