import { describe, expect, test } from "vitest";
import {
  fileNameOf,
  folderOf,
  formatBytes,
  formatClock,
  formatCount,
  formatDay,
  formatDuration,
  formatMoment,
  formatMs,
  shortHash,
} from "./format";

describe("formatBytes", () => {
  test.each([
    [null, "n/a"],
    [undefined, "n/a"],
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 KB"],
    [1500, "1.5 KB"],
    [9_949, "9.9 KB"],
    [10_000, "10 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [25_400_000, "25 MB"],
    [3_200_000_000, "3.2 GB"],
    [1_000_000_000_000, "1.0 TB"],
    [4_200_000_000_000_000, "4200 TB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("formatMs and formatDuration", () => {
  test.each([
    [0, "0ms"],
    [900, "900ms"],
    [999, "999ms"],
    [1000, "1s"],
    [1500, "1.5s"],
    [3000, "3s"],
    [900_000, "900s"],
  ])("formatMs(%s) is %s", (ms, text) => {
    expect(formatMs(ms)).toBe(text);
  });

  test.each([
    [999, "999 ms"],
    [1000, "1s"],
    [1499, "1s"],
    [89_499, "89s"],
    [89_500, "2 min"],
    [5_340_000, "89 min"],
    [5_370_000, "1.5 h"],
    [5_400_000, "1.5 h"],
    [36_000_000, "10 h"],
    [3_600_000 * 35.9, "36 h"],
    [3_600_000 * 36, "1.5 days"],
    [86_400_000 * 12, "12 days"],
  ])("formatDuration(%s) is %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("clock, day and moment", () => {
  const t = new Date(2026, 0, 5, 7, 3, 9).getTime();
  test("local time with two digits everywhere", () => {
    expect(formatClock(t)).toBe("07:03:09");
    expect(formatClock(t, false)).toBe("07:03");
    expect(formatDay(t)).toBe("JAN 05");
    expect(formatMoment(t)).toBe("JAN 05 · 07:03:09");
    expect(formatDay(new Date(2026, 11, 31, 23, 59).getTime())).toBe("DEC 31");
  });
});

describe("counts, paths and hashes", () => {
  test.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [1_234_567, "1,234,567"],
  ])("formatCount(%s) is %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });

  test.each([
    ["a/b/c.png", "c.png", "a/b/"],
    ["c.png", "c.png", ""],
    ["dir/", "", "dir/"],
  ])("%s splits into name %s and folder %s", (path, name, folder) => {
    expect(fileNameOf(path)).toBe(name);
    expect(folderOf(path)).toBe(folder);
  });

  test("short hashes", () => {
    expect(shortHash("0123456789abcdef")).toBe("0123456789ab");
    expect(shortHash(null)).toBe("n/a");
  });
});
