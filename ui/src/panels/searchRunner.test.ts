import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchResult } from "../ipc/types";
import type { SearchEventType, SearchInputs } from "./searchQuery";
import { createSearchRunner } from "./searchRunner";

interface Deferred {
  text: string;
  eventType: string | null;
  resolve: (r: SearchResult) => void;
  reject: (e: unknown) => void;
}

const resultFor = (text: string): SearchResult => ({
  hits: [
    {
      file_id: `fil_${text}`,
      current_path: `${text}.png`,
      matched_text: `${text}.png`,
      matched_field: "CURRENT_PATH",
      matched_at: null,
      status: "ACTIVE",
      first_seen: 0,
      last_change: 0,
      snapshot_count: 1,
    },
  ],
  truncated: false,
});

function harness() {
  const sent: Deferred[] = [];
  const seen: string[] = [];
  const runner = createSearchRunner({
    search: (query) =>
      new Promise<SearchResult>((resolve, reject) => {
        sent.push({ text: query.text as string, eventType: query.event_type ?? null, resolve, reject });
      }),
    onResult: (r) => seen.push(`result:${r.hits[0]?.file_id ?? "-"}`),
    onFailure: (e) => seen.push(`failure:${String(e)}`),
    onClear: () => seen.push("clear"),
  });
  let inputs: SearchInputs = { projectId: "prj_1", text: "", eventType: null, includeDeleted: true };
  const set = (change: Partial<SearchInputs>) => {
    inputs = { ...inputs, ...change };
    runner.change(inputs);
  };
  return { sent, seen, runner, set };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("debouncing", () => {
  it('"lo", a 100 ms pause, then "go" sends one search for "logo", 180 ms after the last key', async () => {
    const h = harness();
    h.set({ text: "l" });
    h.set({ text: "lo" });
    await vi.advanceTimersByTimeAsync(100);
    h.set({ text: "log" });
    h.set({ text: "logo" });
    await vi.advanceTimersByTimeAsync(179);
    expect(h.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent.map((s) => s.text)).toEqual(["logo"]);
  });

  it.each<[string, Partial<SearchInputs>]>([
    ["the event type", { eventType: "RENAME" as SearchEventType }],
    ["include deleted", { includeDeleted: false }],
    ["the text", { text: "logos" }],
  ])("changing %s with a text searches again 180 ms later", async (_what, change) => {
    const h = harness();
    h.set({ text: "logo" });
    await vi.advanceTimersByTimeAsync(180);
    expect(h.sent).toHaveLength(1);
    h.set(change);
    await vi.advanceTimersByTimeAsync(179);
    expect(h.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent).toHaveLength(2);
  });

  it("a blank text clears after the delay and sends nothing", async () => {
    const h = harness();
    h.set({ text: "   " });
    await vi.advanceTimersByTimeAsync(179);
    expect(h.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.seen).toEqual(["clear"]);
    expect(h.sent).toEqual([]);
  });

  it("nothing fires after dispose", async () => {
    const h = harness();
    h.set({ text: "logo" });
    h.runner.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.sent).toEqual([]);
  });
});

describe("the latest request wins", () => {
  // Each case: the terms searched in turn, then the order their answers settle in.
  it.each<{ name: string; terms: string[]; settle: [number, "ok" | "fail"][]; seen: string[] }>([
    {
      name: "older answer arriving last is dropped",
      terms: ["a", "b"],
      settle: [[1, "ok"], [0, "ok"]],
      seen: ["result:fil_b"],
    },
    {
      name: "older failure arriving last is dropped",
      terms: ["a", "b"],
      settle: [[1, "ok"], [0, "fail"]],
      seen: ["result:fil_b"],
    },
    {
      name: "older answer arriving first is dropped too",
      terms: ["a", "b"],
      settle: [[0, "ok"], [1, "fail"]],
      seen: ["failure:boom b"],
    },
    {
      name: "in order, only the last counts",
      terms: ["a", "b", "c"],
      settle: [[0, "ok"], [1, "ok"], [2, "ok"]],
      seen: ["result:fil_c"],
    },
  ])("$name", async ({ terms, settle, seen }) => {
    const h = harness();
    for (const text of terms) {
      h.set({ text });
      await vi.advanceTimersByTimeAsync(180);
    }
    expect(h.sent.map((s) => s.text)).toEqual(terms);
    for (const [index, outcome] of settle) {
      const request = h.sent[index];
      if (outcome === "ok") request.resolve(resultFor(request.text));
      else request.reject(`boom ${request.text}`);
      await flush();
    }
    expect(h.seen).toEqual(seen);
  });

  it("clearing the text outdates the request still out", async () => {
    const h = harness();
    h.set({ text: "logo" });
    await vi.advanceTimersByTimeAsync(180);
    h.set({ text: "" });
    await vi.advanceTimersByTimeAsync(180);
    h.sent[0].resolve(resultFor("logo"));
    await flush();
    expect(h.seen).toEqual(["clear"]);
  });

  it("an answer after dispose is not delivered", async () => {
    const h = harness();
    h.set({ text: "logo" });
    await vi.advanceTimersByTimeAsync(180);
    h.runner.dispose();
    h.sent[0].resolve(resultFor("logo"));
    await flush();
    expect(h.seen).toEqual([]);
  });

  it("a search that throws at once is reported as a failure", async () => {
    const seen: string[] = [];
    const runner = createSearchRunner({
      search: () => {
        throw new Error("no bridge");
      },
      onResult: () => seen.push("result"),
      onFailure: (e) => seen.push(`failure:${(e as Error).message}`),
      onClear: () => seen.push("clear"),
    });
    runner.change({ projectId: "p", text: "x", eventType: null, includeDeleted: true });
    await vi.advanceTimersByTimeAsync(180);
    expect(seen).toEqual(["failure:no bridge"]);
  });
});
