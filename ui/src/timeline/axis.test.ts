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

  test("a long window reads days", () => {
    const month = axisLabels({ start: t, end: t + 30 * 86_400_000 }, 1000);
    expect(month.map((l) => l.text)).toEqual(month.map((l) => formatDay(l.t)));
  });
});
