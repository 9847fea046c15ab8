import { describe, expect, test } from "vitest";
import { formatClock, formatDay } from "../format/format";
import {
  anchorFrame,
  centreScroll,
  extensionGlyph,
  frameLook,
  frameNumber,
  frameTooltip,
  keyTarget,
  sampleTrail,
  trailFooter,
  trailSpan,
} from "./trail";

const range = (n: number) => Array.from({ length: n }, (_, i) => i);

describe("sampleTrail", () => {
  test.each([0, 1, 23, 24])("%i versions are all frames", (n) => {
    const { frames, dropped } = sampleTrail(range(n));
    expect(frames).toEqual(range(n));
    expect(dropped).toBe(0);
  });

  test.each([25, 47, 100, 1000])("%i versions give 24 evenly spaced frames, first and newest kept", (n) => {
    const { frames, dropped } = sampleTrail(range(n));
    expect(frames).toHaveLength(24);
    expect(frames[0]).toBe(0);
    expect(frames[23]).toBe(n - 1);
    expect(dropped).toBe(n - 24);
    frames.forEach((v, i) => expect(v).toBe(Math.round((i * (n - 1)) / 23)));
    // strictly increasing: no version appears twice
    for (let i = 1; i < frames.length; i += 1) expect(frames[i]).toBeGreaterThan(frames[i - 1]);
  });

  test("100 versions: the known indices", () => {
    const { frames } = sampleTrail(range(100));
    expect(frames.slice(0, 5)).toEqual([0, 4, 9, 13, 17]);
    expect(frames.slice(-3)).toEqual([90, 95, 99]);
  });
});

describe("anchorFrame", () => {
  const frames = [{ id: "a" }, { id: "b" }, { id: "c" }];
  test.each([
    ["a", 0],
    ["c", 2],
    ["sampled-out", 2],
    [null, 2],
  ])("active %s anchors frame %i", (active, index) => {
    expect(anchorFrame(frames, active)).toBe(index);
  });
  test("an empty strip has no anchor", () => expect(anchorFrame([], "a")).toBe(-1));
});

describe("frameLook", () => {
  test("the anchor is plain and on top", () => {
    expect(frameLook(0)).toEqual({
      depth: 0, dropPx: 0, scale: 1, opacity: 1, saturate: 1, brightness: 1, zIndex: 100,
    });
  });
  test.each([
    // distance, depth, drop, scale, opacity, saturate, brightness, z
    [-1, 1, 2, 0.97, 0.87, 0.86, 0.94, 99],
    [-3, 3, 6, 0.91, 0.61, 0.58, 0.82, 97],
    [-6, 6, 12, 0.82, 0.22, 0.16, 0.64, 94],
    [-10, 6, 12, 0.82, 0.22, 0.16, 0.64, 90],
    [1, 1, 2, 0.97, 0.38, 0.86, 0.94, 99],
    [4, 4, 8, 0.88, 0.26, 0.44, 0.76, 96],
    [9, 6, 12, 0.82, 0.18, 0.16, 0.64, 91],
  ])("distance %i", (distance, depth, dropPx, scale, opacity, saturate, brightness, zIndex) => {
    expect(frameLook(distance)).toEqual({ depth, dropPx, scale, opacity, saturate, brightness, zIndex });
  });
  test("frames after the anchor are dimmer than frames the same depth before it", () => {
    for (let d = 1; d <= 8; d += 1) expect(frameLook(d).opacity).toBeLessThan(frameLook(-d).opacity);
  });
});

describe("keyTarget", () => {
  test.each([
    ["ArrowLeft", 5, 2, 1],
    ["ArrowRight", 5, 2, 3],
    ["Home", 5, 2, 0],
    ["End", 5, 2, 4],
    ["ArrowLeft", 5, 0, null],
    ["ArrowRight", 5, 4, null],
    ["Home", 5, 0, 0],
    ["End", 1, 0, 0],
    // the active version sampled out: stepping starts from the newest frame
    ["ArrowLeft", 24, -1, 22],
    ["ArrowRight", 24, -1, null],
    ["ArrowLeft", 0, -1, null],
    ["Home", 0, -1, null],
  ] as const)("%s over %i frames from %i", (key, count, anchor, target) => {
    expect(keyTarget(key, count, anchor)).toBe(target);
  });
});

describe("centreScroll", () => {
  test.each([
    // frame left, width, view left, width, result
    [100, 96, 0, 400, null],
    [304, 96, 0, 400, null],
    [305, 96, 0, 400, 153],
    [900, 96, 0, 400, 748],
    [10, 96, 200, 400, 0],
    [150, 96, 200, 400, 0],
    [600, 96, 500, 300, null],
  ])("frame at %i+%i in view %i+%i", (left, width, viewLeft, viewWidth, expected) => {
    expect(centreScroll(left, width, viewLeft, viewWidth)).toBe(expected);
  });
});

describe("trail texts", () => {
  test.each([
    ["png", "PNG"],
    ["jpeg", "JPEG"],
    ["markdown", "MARK"],
    ["Tiff", "TIFF"],
    ["", "?"],
    [null, "?"],
  ])("glyph of %s", (extension, glyph) => expect(extensionGlyph(extension)).toBe(glyph));

  test.each([
    [0, "01"],
    [8, "09"],
    [23, "24"],
  ])("frame number of index %i", (index, text) => expect(frameNumber(index)).toBe(text));

  test.each([
    [1, 1, "1 version"],
    [3, 3, "3 versions"],
    [24, 24, "24 versions"],
    [100, 24, "100 versions · showing 24, sampled evenly"],
    [25, 24, "25 versions · showing 24, sampled evenly"],
  ])("footer of %i versions in %i frames", (versions, frames, text) => {
    expect(trailFooter(versions, frames)).toBe(text);
  });

  test("the span names the first and the last version without seconds", () => {
    const first = new Date(2024, 2, 4, 9, 12, 45).getTime();
    const middle = new Date(2024, 2, 5, 1, 0, 0).getTime();
    const last = new Date(2024, 2, 6, 17, 40, 59).getTime();
    expect(trailSpan([{ created_at: first }, { created_at: middle }, { created_at: last }])).toBe(
      "MAR 04 · 09:12 → MAR 06 · 17:40",
    );
    expect(trailSpan([])).toBe("");
    expect(`${formatDay(first)} ${formatClock(first, false)}`).toBe("MAR 04 09:12");
  });

  test("the tooltip has the frame's place, moment, size and full hash on their own lines", () => {
    const t = new Date(2024, 10, 30, 23, 5, 7).getTime();
    const hash = "ab".repeat(32);
    expect(frameTooltip({ created_at: t, size: 1500, content_hash: hash }, 6, 24)).toBe(
      `Version 7 of 24\nrecorded NOV 30 · 23:05:07\n1.5 KB\nsha-256 ${hash}`,
    );
  });
});
