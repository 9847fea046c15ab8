import { describe, expect, it } from "vitest";

import type { MemoryMatch } from "../ipc/memory";
import { anchorPlaces, cut, lineStyle, offsetPhrase, reductionRatio, searchNotice, verdictLine } from "./memoryVocabulary";

const at = (recorded_at: number) => ({ anchor: { recorded_at } }) as unknown as MemoryMatch;

describe("memory lens vocabulary", () => {
  it.each([
    [45_000, "45 seconds later"],
    [-4_800_000, "80 minutes earlier"],
    [6_000_000, "2 hours later"],
    [3 * 86_400_000, "3 days later"],
    [0, "the matched version"],
  ])("offset %d reads %s", (offset, phrase) => expect(offsetPhrase(offset)).toBe(phrase));

  it("places one instant at the centre and a span across the axis", () => {
    expect(anchorPlaces([at(5), at(5)])).toEqual([500, 500]);
    expect(anchorPlaces([at(0), at(10), at(5)])).toEqual([70, 930, 500]);
  });

  it("writes verdict lines, styles and notices", () => {
    expect(verdictLine("MEASURED", "REENCODED_FROM")).toBe("Measured: reencoded from");
    expect(verdictLine("MEASURED", null)).toBe("Measured: nothing conclusive");
    expect(verdictLine("BYTE_IDENTITY", "DUPLICATE_OF")).toBe("The same bytes as this image");
    expect(lineStyle("TEMPORAL").suffix).toBe(" ?");
    expect(searchNotice(1)).toBe("1 connection found in recorded memory.");
    expect(searchNotice(2)).toBe("2 connections found in recorded memory.");
    expect(reductionRatio(0, 0)).toBeNull();
    expect(reductionRatio(10, 10)).toBe(0);
    expect(cut("a".repeat(30), 29)).toBe("a".repeat(30));
    expect(cut("a".repeat(31), 29)).toBe(`${"a".repeat(29)}…`);
  });
});
