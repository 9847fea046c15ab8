import { describe, expect, it } from "vitest";
import { formatDay, formatMoment } from "../format/format";
import type { HistoryMatch } from "../ipc/types";
import { groupHits, hitView } from "./searchHits";

const hit = (id: string, field: string, extra: Partial<HistoryMatch> = {}): HistoryMatch => ({
  file_id: id,
  current_path: `art/${id}.png`,
  matched_text: `art/${id}.png`,
  matched_field: field,
  matched_at: null,
  status: "ACTIVE",
  first_seen: new Date(2024, 0, 5, 9, 3, 1).getTime(),
  last_change: new Date(2024, 1, 7, 14, 0, 59).getTime(),
  snapshot_count: 3,
  ...extra,
});

describe("grouping hits", () => {
  it.each<{ name: string; fields: string[]; groups: [string, string[]][] }>([
    { name: "no hits, no groups", fields: [], groups: [] },
    {
      name: "current names only",
      fields: ["CURRENT_PATH", "CURRENT_PATH"],
      groups: [["Called this now", ["f0", "f1"]]],
    },
    {
      name: "former names only, original, historical and type alike",
      fields: ["ORIGINAL_PATH", "HISTORICAL_PATH", "EXTENSION"],
      groups: [["Was called this", ["f0", "f1", "f2"]]],
    },
    {
      name: "mixed, each group in result order",
      fields: ["HISTORICAL_PATH", "CURRENT_PATH", "ORIGINAL_PATH", "CURRENT_PATH"],
      groups: [
        ["Called this now", ["f1", "f3"]],
        ["Was called this", ["f0", "f2"]],
      ],
    },
  ])("$name", ({ fields, groups }) => {
    const hits = fields.map((field, i) => hit(`f${i}`, field));
    expect(groupHits(hits).map((g) => [g.title, g.hits.map((h) => h.file_id)])).toEqual(groups);
  });
});

describe("one hit", () => {
  const renamedAt = new Date(2024, 2, 9, 11, 0, 0).getTime();

  it("a match on the current name has no second line", () => {
    const view = hitView(hit("logo", "CURRENT_PATH"));
    expect(view).toEqual({
      name: "logo.png",
      deleted: false,
      former: null,
      meta: "current name · 3v",
      tooltip: `art/logo.png\nfirst seen ${formatMoment(hit("x", "").first_seen)}\nlast change ${formatMoment(
        hit("x", "").last_change,
      )}`,
    });
  });

  it.each([
    ["ORIGINAL_PATH", "original name"],
    ["HISTORICAL_PATH", "former name"],
  ])("a match on an earlier name (%s) shows it under the current one", (field, word) => {
    const view = hitView(
      hit("brand", field, { matched_text: "drafts/first-logo.png", matched_at: renamedAt, snapshot_count: 12 }),
    );
    expect(view.name).toBe("brand.png");
    expect(view.former).toEqual({ text: "← first-logo.png", tooltip: "drafts/first-logo.png" });
    expect(view.meta).toBe(`${word} · ${formatDay(renamedAt)} · 12v`);
  });

  it("a type match shows the extension as the name that matched", () => {
    const view = hitView(hit("logo", "EXTENSION", { matched_text: "png" }));
    expect(view.former).toEqual({ text: "← png", tooltip: "png" });
    expect(view.meta).toBe("type · 3v");
  });

  it.each([
    ["DELETED", true],
    ["ACTIVE", false],
  ])("status %s struck through: %s", (status, deleted) => {
    expect(hitView(hit("logo", "CURRENT_PATH", { status })).deleted).toBe(deleted);
  });

  it("a name without folders is its own file name", () => {
    expect(hitView(hit("x", "CURRENT_PATH", { current_path: "top.png" })).name).toBe("top.png");
  });
});
