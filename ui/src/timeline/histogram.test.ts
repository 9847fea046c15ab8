import { describe, expect, test } from "vitest";
import { histogramBars } from "./histogram";

const window = { start: 0, end: 968 }; // 1 ms per pixel at width 1000

describe("histogram bars", () => {
  test("height follows the count against the greatest bucket, standing on 72", () => {
    const bars = histogramBars(
      [
        { start: 0, end: 100, count: 10 },
        { start: 100, end: 200, count: 5 },
        { start: 200, end: 300, count: 0 },
        { start: 300, end: 400, count: 1 },
      ],
      window,
      1000,
    );
    expect(bars).toEqual([
      { x: 16, y: 20, width: 99.5, height: 52 },
      { x: 116, y: 46, width: 99.5, height: 26 },
      { x: 316, y: 72 - 5.2, width: 99.5, height: expect.closeTo(5.2, 9) },
    ]);
  });

  test("a tiny count is still 2 high and a sliver still 1 wide", () => {
    const bars = histogramBars(
      [
        { start: 0, end: 100, count: 1000 },
        { start: 500, end: 500.2, count: 1 },
      ],
      window,
      1000,
    );
    expect(bars[1]).toMatchObject({ width: 1, height: 2, y: 70 });
  });

  test.each([
    ["ends where the window starts", { start: -100, end: 0, count: 3 }, 0],
    ["starts where the window ends", { start: 968, end: 1000, count: 3 }, 0],
    ["straddles the start", { start: -50, end: 50, count: 3 }, 1],
    ["straddles the end", { start: 900, end: 1100, count: 3 }, 1],
  ])("a bucket that %s gives %s bars", (_what, bucket, n) => {
    expect(histogramBars([bucket], window, 1000)).toHaveLength(n);
  });

  test("no bars without counts", () => {
    expect(histogramBars([{ start: 0, end: 100, count: 0 }], window, 1000)).toEqual([]);
    expect(histogramBars([], window, 1000)).toEqual([]);
  });
});
