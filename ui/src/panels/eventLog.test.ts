import { describe, expect, it } from "vitest";
import { formatDay } from "../format/format";
import type { HistoryEvent } from "../ipc/types";
import { dayRuns, eventWord, logCount, rowMeta, rowPath, rowTooltip } from "./eventLog";

const at = (month: number, day: number, hour = 12) => new Date(2024, month, day, hour).getTime();

const event = (extra: Partial<HistoryEvent>): HistoryEvent => ({
  id: "evt_1",
  timestamp: at(0, 5),
  event_type: "MODIFY",
  evidence: "WATCHER",
  path: "art/logo.png",
  previous_path: null,
  new_path: null,
  size: 1500,
  deduplicated: false,
  file_id: "fil_1",
  snapshot_id: "snp_1",
  previous_snapshot_id: null,
  ...extra,
});

describe("day runs", () => {
  it("two days, newest first, give two runs in list order", () => {
    const events = [at(1, 7, 18), at(1, 7, 0), at(1, 6, 23), at(1, 6, 1)].map((timestamp, i) =>
      event({ id: `e${i}`, timestamp }),
    );
    const runs = dayRuns(events);
    expect(runs.map((r) => [r.day, r.events.map((e) => e.id)])).toEqual([
      [formatDay(at(1, 7)), ["e0", "e1"]],
      [formatDay(at(1, 6)), ["e2", "e3"]],
    ]);
  });

  it.each<[string, string[], [string, number][]]>([
    ["nothing", [], []],
    ["one day", ["A", "A", "A"], [["A", 3]]],
    ["a day met again is a new run", ["A", "B", "A"], [["A", 1], ["B", 1], ["A", 1]]],
  ])("%s", (_name, days, runs) => {
    const events = days.map((_, i) => ({ timestamp: i }));
    expect(dayRuns(events, (t) => days[t]).map((r) => [r.day, r.events.length])).toEqual(runs);
  });
});

describe("a row's path and tooltip", () => {
  it.each<[string, Partial<HistoryEvent>, { text: string; struck: boolean }, string]>([
    ["a change shows the whole path", { event_type: "MODIFY" }, { text: "art/logo.png", struck: false }, "art/logo.png"],
    ["a creation too", { event_type: "CREATE" }, { text: "art/logo.png", struck: false }, "art/logo.png"],
    ["a deletion is struck through", { event_type: "DELETE" }, { text: "art/logo.png", struck: true }, "art/logo.png"],
    [
      "a rename shows both file names",
      { event_type: "RENAME", path: "b/new.png", previous_path: "a/old.png", new_path: "b/new.png" },
      { text: "old.png → new.png", struck: false },
      "a/old.png → b/new.png",
    ],
    [
      "a rename without a new path falls back on the path",
      { event_type: "RENAME", path: "b/new.png", previous_path: "a/old.png", new_path: null },
      { text: "old.png → new.png", struck: false },
      "a/old.png → b/new.png",
    ],
    [
      "a move into another folder under the same name shows the folders",
      { event_type: "RENAME", path: "b/logo.png", previous_path: "a/logo.png", new_path: "b/logo.png" },
      { text: "a/logo.png → b/logo.png", struck: false },
      "a/logo.png → b/logo.png",
    ],
    [
      "a move out of the project root shows the folder it went to",
      { event_type: "RENAME", path: "old/logo.png", previous_path: "logo.png", new_path: "old/logo.png" },
      { text: "logo.png → old/logo.png", struck: false },
      "logo.png → old/logo.png",
    ],
    [
      "a rename without a previous path leaves that side empty",
      { event_type: "RENAME", path: "b/new.png", previous_path: null, new_path: "b/new.png" },
      { text: " → new.png", struck: false },
      " → b/new.png",
    ],
  ])("%s", (_name, extra, path, tooltip) => {
    const e = event(extra);
    expect(rowPath(e)).toEqual(path);
    expect(rowTooltip(e)).toBe(tooltip);
  });
});

describe("a row's meta", () => {
  const texts = (extra: Partial<HistoryEvent>) => rowMeta(event(extra)).map((m) => `${m.kind}:${m.text}`);

  it.each<[string, Partial<HistoryEvent>, string[]]>([
    ["a watched change: size and word", {}, ["size:1.5 KB", "word:modified"]],
    ["no size, no size text", { size: null, event_type: "DELETE" }, ["word:deleted"]],
    ["a size of zero is shown", { size: 0, event_type: "CREATE" }, ["size:0 B", "word:created"]],
    ["a rename never shows its size", { event_type: "RENAME", size: 2000 }, ["word:renamed"]],
    [
      "dedup, then evidence, then size, then word",
      { deduplicated: true, evidence: "SCAN", event_type: "CREATE" },
      ["dedup:DEDUP", "evidence:SCAN", "size:1.5 KB", "word:created"],
    ],
    ["a content match reads INFERRED", { evidence: "CONTENT_MATCH", event_type: "RENAME" }, ["evidence:INFERRED", "word:renamed"]],
    ["a restore", { evidence: "RESTORE", event_type: "RESTORE" }, ["evidence:RESTORE", "size:1.5 KB", "word:restored"]],
  ])("%s", (_name, extra, expected) => {
    expect(texts(extra)).toEqual(expected);
  });

  it("tags carry their tooltips", () => {
    const meta = rowMeta(event({ deduplicated: true, evidence: "CONTENT_MATCH" }));
    expect(meta[0]).toMatchObject({
      kind: "dedup",
      tooltip: "This content already existed in the object store, so no new bytes were written to disk.",
    });
    expect(meta[1]).toMatchObject({
      kind: "evidence",
      tooltip:
        "Recognised as a move because byte-identical content appeared at a new path just as the old one disappeared. Deterministic, but the operating system did not report it as a rename.",
    });
    expect(rowMeta(event({ evidence: "SCAN" }))[0]).toMatchObject({
      tooltip:
        "Found by comparing the folder against the record. The change is real; the time shown is the file's own modification time, not a moment KELVORAN witnessed.",
    });
    expect(rowMeta(event({ evidence: "RESTORE" }))[0]).toMatchObject({
      tooltip:
        "KELVORAN performed this write itself, at your instruction, and verified the result byte for byte. The strongest evidence there is.",
    });
  });

  it.each([
    ["CREATE", "created"],
    ["MODIFY", "modified"],
    ["DELETE", "deleted"],
    ["RENAME", "renamed"],
    ["RESTORE", "restored"],
  ])("%s reads %j", (type, word) => {
    expect(eventWord(type)).toBe(word);
  });
});

describe("the log's count", () => {
  it.each([
    [0, "none"],
    [1, "1 shown"],
    [400, "400 shown"],
    [1234, "1,234 shown"],
  ])("%i events: %j", (n, text) => {
    expect(logCount(n)).toBe(text);
  });
});
