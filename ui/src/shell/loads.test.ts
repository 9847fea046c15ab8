import { describe, expect, test } from "vitest";
import { createClient } from "../ipc/client";
import type { ProjectRecord } from "../ipc/types";
import { loadProjectData, needsLensData, startWatchers } from "./loads";

interface Call {
  name: string;
  args: Record<string, unknown>;
}

/** A client over a fake bridge that records calls and answers from `answer`. */
function fakeClient(answer: (call: Call) => unknown) {
  const calls: Call[] = [];
  const client = createClient({
    invoke: async <T,>(name: string, args: Record<string, unknown> = {}) => {
      const call = { name, args: Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined)) };
      calls.push(call);
      const reply = answer(call);
      if (reply instanceof Error) throw { code: "IO", message: reply.message };
      return reply as T;
    },
    listen: async () => () => {},
  });
  return { client, calls };
}

const project = (id: string, name: string): ProjectRecord => ({
  id,
  name,
  root_path: `/w/${id}`,
  created_at: 0,
  updated_at: 0,
  last_scan_at: null,
});

describe("starting the watchers after boot", () => {
  test("one after the other in list order; a failure is a named notice and the rest still start", async () => {
    const { client, calls } = fakeClient(({ args }) =>
      args.projectId === "b" ? new Error("the folder is gone") : { project_id: args.projectId, state: "RECORDING" },
    );
    const statuses: unknown[] = [];
    const notices: string[] = [];
    await startWatchers(client, [project("a", "Alpha"), project("b", "Beta"), project("c", "Gamma")], (s) => statuses.push(s), (n) => notices.push(n), () => false);
    expect(calls.map((c) => [c.name, c.args.projectId])).toEqual([
      ["start_watching", "a"],
      ["start_watching", "b"],
      ["start_watching", "c"],
    ]);
    expect(statuses.map((s) => (s as { project_id: string }).project_id)).toEqual(["a", "c"]);
    expect(notices).toEqual(["Beta: the folder is gone"]);
  });

  test("stops asking once the shell is gone", async () => {
    let stopped = false;
    const { client, calls } = fakeClient(() => {
      stopped = true;
      return { state: "RECORDING" };
    });
    const statuses: unknown[] = [];
    await startWatchers(client, [project("a", "A"), project("b", "B")], (s) => statuses.push(s), () => {}, () => stopped);
    expect(calls).toHaveLength(1);
    expect(statuses).toEqual([]);
  });
});

describe("loading a project", () => {
  const answers = (call: Call) =>
    ({
      get_timeline: { project_id: "p" },
      get_event_timestamps: [1, 2],
      get_project_events: [],
      get_project_stats: { event_count: 2 },
      get_storage_stats: { object_count: 1 },
    })[call.name];

  test("five loads together; the whole history sends no window", async () => {
    const { client, calls } = fakeClient(answers);
    const data = await loadProjectData(client, "p", null);
    expect(calls).toEqual([
      { name: "get_storage_stats", args: {} },
      { name: "get_timeline", args: { projectId: "p", buckets: 180 } },
      { name: "get_event_timestamps", args: { projectId: "p" } },
      { name: "get_project_events", args: { projectId: "p", limit: 400 } },
      { name: "get_project_stats", args: { projectId: "p" } },
    ]);
    expect(data.timestamps).toEqual([1, 2]);
    expect(data.storageStats).toEqual({ object_count: 1 });
  });

  test("a zoomed window is sent as from and to", async () => {
    const { client, calls } = fakeClient(answers);
    await loadProjectData(client, "p", { start: 10, end: 20 });
    expect(calls.find((c) => c.name === "get_timeline")).toEqual({
      name: "get_timeline",
      args: { projectId: "p", buckets: 180, from: 10, to: 20 },
    });
  });

  test("one failure fails the whole load", async () => {
    const { client } = fakeClient((call) => (call.name === "get_storage_stats" ? new Error("disk unreadable") : answers(call)));
    await expect(loadProjectData(client, "p", null)).rejects.toEqual({ code: "IO", message: "disk unreadable" });
  });
});

describe("when lanes and relations are read", () => {
  const base = { projectId: "p", lens: "EVOLUTION" as const, loaded: false, stale: false, loadingFor: null };
  test.each([
    ["the STATE lens never reads them", { lens: "STATE" as const, stale: true }, false],
    ["no project", { projectId: null, stale: true }, false],
    ["missing", {}, true],
    ["missing but already on their way", { loadingFor: "p" }, false],
    ["missing, and on their way for another project", { loadingFor: "q" }, true],
    ["loaded and fresh", { loaded: true }, false],
    ["loaded but stale after activity", { loaded: true, stale: true }, true],
    ["stale while a load runs (activity since it began)", { loadingFor: "p", stale: true }, true],
    ["RELATIONS reads them too", { lens: "RELATIONS" as const }, true],
  ])("%s", (_name, more, wanted) => {
    expect(needsLensData({ ...base, ...more })).toBe(wanted);
  });
});
