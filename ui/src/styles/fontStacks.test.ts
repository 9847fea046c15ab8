import { describe, expect, test } from "vitest";

import { narrowFontStack, splitFontFamilies } from "./fontStacks";

describe("splitFontFamilies", () => {
  test.each([
    ["one", "monospace", ["monospace"]],
    ["quotes kept, spaces trimmed", ' "SF Mono" ,  Menlo,monospace ', ['"SF Mono"', "Menlo", "monospace"]],
    ["a comma inside quotes", `"A, B", 'C, D', serif`, ['"A, B"', "'C, D'", "serif"]],
    ["a quote of the other kind inside quotes", `"It's", serif`, [`"It's"`, "serif"]],
    ["empty entries dropped", "a,, ,b,", ["a", "b"]],
    ["nothing", "   ", []],
  ])("%s", (_, stack, families) => {
    expect(splitFontFamilies(stack)).toEqual(families);
  });
});

describe("narrowFontStack", () => {
  const stack = 'ui-monospace, "SF Mono", Menlo, "Liberation Mono", monospace';
  test.each([
    ["nothing found: the generic family alone", [], "monospace"],
    ["found ones keep their order", ["Menlo", '"SF Mono"'], '"SF Mono", Menlo, monospace'],
    ["everything found: the text as written", ["ui-monospace", '"SF Mono"', "Menlo", '"Liberation Mono"'], stack],
    ["the last family stays even when not found", ['"Liberation Mono"'], '"Liberation Mono", monospace'],
  ])("%s", (_, found, narrowed) => {
    expect(narrowFontStack(stack, (family) => found.includes(family))).toBe(narrowed);
  });

  test("a stack of one family is never emptied", () => {
    expect(narrowFontStack("serif", () => false)).toBe("serif");
  });
});
