import { describe, expect, it } from "vitest";
import { buildSearchQuery, isBlank, matchedFieldWord, SEARCH_FILTERS } from "./searchQuery";

describe("the query the panel sends", () => {
  it.each([
    { text: "logo", eventType: null, includeDeleted: true },
    { text: "  logo ", eventType: "RENAME" as const, includeDeleted: false },
    { text: "100%_done", eventType: "RESTORE" as const, includeDeleted: true },
  ])("holds every key in order, the text as typed: $text", ({ text, eventType, includeDeleted }) => {
    const query = buildSearchQuery({ projectId: "prj_1", text, eventType, includeDeleted });
    expect(Object.keys(query)).toEqual([
      "project_id",
      "text",
      "extension",
      "from",
      "to",
      "event_type",
      "include_deleted",
      "limit",
    ]);
    expect(query).toEqual({
      project_id: "prj_1",
      text,
      extension: null,
      from: null,
      to: null,
      event_type: eventType,
      include_deleted: includeDeleted,
      limit: 60,
    });
    // null must survive serialisation: the engine refuses a query without these keys.
    expect(JSON.parse(JSON.stringify(query))).toEqual(query);
  });

  it.each([
    ["", true],
    ["   ", true],
    ["\t\n\u00a0\u2003", true],
    ["a", false],
    [" a ", false],
  ])("blank text %j: %s", (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });
});

describe("filters and field words", () => {
  it("offers ANY then the four kinds, each with its tooltip", () => {
    expect(SEARCH_FILTERS.map((f) => [f.label, f.eventType, f.tooltip])).toEqual([
      ["ANY", null, "Any kind of change"],
      ["MODIFY", "MODIFY", "Only files that were ever modified"],
      ["RENAME", "RENAME", "Only files that were ever renamed"],
      ["DELETE", "DELETE", "Only files that were ever deleted"],
      ["RESTORE", "RESTORE", "Only files that were ever restored"],
    ]);
  });

  it.each([
    ["CURRENT_PATH", "current name"],
    ["ORIGINAL_PATH", "original name"],
    ["HISTORICAL_PATH", "former name"],
    ["EXTENSION", "type"],
    ["SOMETHING_NEW", "type"],
  ])("%s reads %j", (field, word) => {
    expect(matchedFieldWord(field)).toBe(word);
  });
});
