import { describe, expect, test } from "vitest";
import { formatClock, formatDay } from "../format/format";
import { axisLabels, axisText } from "./axis";

const t = new Date(2024, 2, 9, 14, 5, 59).getTime(); // MAR 09 14:05:59 local time

describe("axis label text by window length", () => {
  test.each([
    [60_000, "14:05"],
    [21_600_000, "14:05"], // six hours: still the clock alone
    [21_600_001, "MAR 09 14:05"],
    [1_209_600_000, "MAR 09 14:05"], // fourteen days: still the day and the clock
    [1_209_600_001, "MAR 09"],
  ])("a window of %s ms reads %s", (length, text) => {
    expect(axisText(t, length)).toBe(text);
  });
});

describe("axis labels", () => {
  const window = { start: t, end: t + 5 * 60_000 };
  const labels = axisLabels(window, 1000);

  test("six labels at fifths of the window, from inset to inset", () => {
    expect(labels.map((l) => l.t)).toEqual([0, 1, 2, 3, 4, 5].map((i) => t + i * 60_000));
    expect(labels.map((l) => l.x)).toEqual([16, 209.6, 403.2, 596.8, 790.4, 984].map((x) => expect.closeTo(x, 6)));
  });

  test("the first is anchored at its start, the last at its end, the others in the middle", () => {
    expect(labels.map((l) => l.anchor)).toEqual(["start", "middle", "middle", "middle", "middle", "end"]);
  });

  test("each reads its own instant", () => {
    expect(labels.map((l) => l.text)).toEqual(labels.map((l) => formatClock(l.t, false)));
  });

  const at1511 = new Date(2024, 2, 9, 15, 11, 0).getTime();

  test.each([
    ["three minutes", 3 * 60_000],
    ["forty seconds", 40_000],
  ])("a window of %s, whose labels would repeat a neighbour, shows the seconds on every label", (_name, length) => {
    const shown = axisLabels({ start: at1511, end: at1511 + length }, 1000);
    expect(shown.map((l) => l.text)).toEqual(shown.map((l) => formatClock(l.t)));
    expect(new Set(shown.map((l) => l.text)).size).toBe(6);
  });

  test.each([
    [2_000, ["15:11:00.0", "15:11:00.4", "15:11:00.8", "15:11:01.2", "15:11:01.6", "15:11:02.0"]],
    [400, ["15:11:00.00", "15:11:00.08", "15:11:00.16", "15:11:00.24", "15:11:00.32", "15:11:00.40"]],
  ])("a window of %d ms shows the fraction of a second that tells the labels apart", (length, texts) => {
    expect(axisLabels({ start: at1511, end: at1511 + length }, 1000).map((l) => l.text)).toEqual(texts);
  });

  test("a window of an hour has no repeats and keeps the clock without seconds", () => {
    const shown = axisLabels({ start: at1511, end: at1511 + 3_600_000 }, 1000);
    expect(shown.map((l) => l.text)).toEqual(["15:11", "15:23", "15:35", "15:47", "15:59", "16:11"]);
  });

  test("a long window reads days", () => {
    const month = axisLabels({ start: t, end: t + 30 * 86_400_000 }, 1000);
    expect(month.map((l) => l.text)).toEqual(month.map((l) => formatDay(l.t)));
  });
});
