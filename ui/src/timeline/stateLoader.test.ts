import { describe, expect, test } from "vitest";
import type { FileStateAt } from "../ipc/types";
import { ProjectStateLoader, type ShownState } from "./stateLoader";
import { NO_STATE } from "./timestamps";

const file = (path: string): FileStateAt => ({
  file_id: `f_${path}`,
  path,
  snapshot_id: `s_${path}`,
  extension: "png",
  stored: true,
  size: 1,
  content_hash: "h",
  snapshot_created_at: 1,
});

interface Call {
  projectId: string;
  instant: number;
  resolve: (files: FileStateAt[]) => void;
  reject: (failure: unknown) => void;
}

function rig() {
  const calls: Call[] = [];
  const states: ShownState[] = [];
  const errors: string[] = [];
  const loader = new ProjectStateLoader(
    (projectId, instant) =>
      new Promise((resolve, reject) => calls.push({ projectId, instant, resolve, reject })),
    (s) => states.push(s),
    (e) => errors.push(e),
  );
  return { calls, states, errors, loader };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("loading project states", () => {
  test("a new instant is asked once; the answer is shown and cached", async () => {
    const r = rig();
    r.loader.show("p", 100);
    expect(r.calls.map((c) => [c.projectId, c.instant])).toEqual([["p", 100]]);
    expect(r.loader.state).toMatchObject({ files: [], loading: true });
    r.calls[0].resolve([file("a.png")]);
    await settle();
    expect(r.loader.state).toMatchObject({ files: [file("a.png")], loading: false });

    r.loader.show("p", 200);
    r.calls[1].resolve([file("b.png")]);
    await settle();
    r.loader.show("p", 100); // cached: no request, shown at once
    expect(r.calls).toHaveLength(2);
    expect(r.loader.state.files).toEqual([file("a.png")]);
  });

  test("while a request runs the previous files stay shown", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.show("p", 200);
    expect(r.loader.state).toMatchObject({ files: [file("a.png")], loading: true });
  });

  test("a superseded answer is cached but not shown, and does not end the loading", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.loader.show("p", 200);
    r.calls[0].resolve([file("old.png")]);
    await settle();
    expect(r.loader.state).toMatchObject({ files: [], loading: true });
    r.calls[1].resolve([file("new.png")]);
    await settle();
    expect(r.loader.state).toMatchObject({ files: [file("new.png")], loading: false });
    r.loader.show("p", 100);
    expect(r.calls).toHaveLength(2);
    expect(r.loader.state.files).toEqual([file("old.png")]);
  });

  test("moving to a cached state drops the answer still on its way", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.show("p", 200); // asked...
    r.loader.show("p", 100); // ...but the playhead went back to a cached state
    expect(r.loader.state).toMatchObject({ files: [file("a.png")], loading: false });
    r.calls[1].resolve([file("b.png")]);
    await settle();
    expect(r.loader.state.files).toEqual([file("a.png")]);
  });

  test("a failure of the latest request is reported once; the previous files stay", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.show("p", 200);
    r.calls[1].reject({ code: "DATABASE", message: "Database failure: disk I/O error" });
    await settle();
    expect(r.errors).toEqual(["Database failure: disk I/O error"]);
    expect(r.loader.state).toMatchObject({ files: [file("a.png")], loading: false });
  });

  test("a failure of a superseded request is dropped silently", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.loader.show("p", 200);
    r.calls[0].reject("gone");
    await settle();
    expect(r.errors).toEqual([]);
  });

  test.each([
    ["no project", null, 100],
    ["no event at or before the playhead", "p", NO_STATE],
  ])("%s: files empty, not loading, nothing asked", async (_what, projectId, instant) => {
    const r = rig();
    r.loader.show("p", 5);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.show(projectId, instant);
    expect(r.loader.state).toMatchObject({ files: [], loading: false });
    expect(r.calls).toHaveLength(1);
  });

  test("states are kept per project", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.show("q", 100);
    expect(r.calls.map((c) => c.projectId)).toEqual(["p", "q"]);
  });

  test("invalidate empties the cache: the same instant is asked again", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.invalidate();
    expect(r.loader.state.files).toEqual([file("a.png")]);
    r.calls[1].resolve([file("a.png")]);
    await settle();
    r.loader.show("p", 200);
    r.calls[2].resolve([]);
    await settle();
    r.loader.show("p", 100); // the reload's answer is cached
    expect(r.calls).toHaveLength(3);
  });

  test("invalidate reloads the state shown: a file recorded at that same instant appears", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    r.loader.invalidate();
    expect(r.calls.map((c) => [c.projectId, c.instant])).toEqual([["p", 100], ["p", 100]]);
    expect(r.loader.state).toMatchObject({ files: [file("a.png")], loading: true });
    r.calls[1].resolve([file("a.png"), file("late.bin")]);
    await settle();
    expect(r.loader.state).toMatchObject({ files: [file("a.png"), file("late.bin")], loading: false });
  });

  test("an answer asked before invalidate is neither shown nor cached", async () => {
    const r = rig();
    r.loader.show("p", 100);
    r.loader.invalidate();
    r.calls[0].resolve([file("old.png")]);
    await settle();
    expect(r.loader.state.loading).toBe(true);
    r.calls[1].resolve([file("new.png")]);
    await settle();
    expect(r.loader.state.files).toEqual([file("new.png")]);
    r.loader.show("p", 200);
    r.calls[2].resolve([]);
    await settle();
    r.loader.show("p", 100); // cached from the fresh answer, not the old one
    expect(r.calls).toHaveLength(3);
    expect(r.loader.state.files).toEqual([file("new.png")]);
  });

  test("the shown files carry the instant they belong to, kept while the next one loads", async () => {
    const r = rig();
    r.loader.show("p", 100);
    expect(r.loader.state.at).toBe(NO_STATE);
    r.calls[0].resolve([file("a.png")]);
    await settle();
    expect(r.loader.state.at).toBe(100);
    r.loader.show("p", 200);
    expect(r.loader.state).toEqual({ files: [file("a.png")], loading: true, at: 100 });
    r.calls[1].resolve([file("b.png")]);
    await settle();
    expect(r.loader.state).toEqual({ files: [file("b.png")], loading: false, at: 200 });
    r.loader.show("p", 100); // cached
    expect(r.loader.state.at).toBe(100);
    r.loader.show("p", NO_STATE);
    expect(r.loader.state).toEqual({ files: [], loading: false, at: NO_STATE });
  });

  test("invalidate with nothing shown asks for nothing", () => {
    const r = rig();
    r.loader.show("p", NO_STATE);
    r.loader.invalidate();
    expect(r.calls).toHaveLength(0);
  });

  test("the 241st distinct state drops the first; asking for it again loads it again", async () => {
    const r = rig();
    for (let i = 1; i <= 241; i++) {
      r.loader.show("p", i);
      r.calls.at(-1)!.resolve([]);
      await settle();
    }
    r.loader.show("p", 2);
    expect(r.calls).toHaveLength(241);
    r.loader.show("p", 1);
    expect(r.calls).toHaveLength(242);
    expect(r.calls.at(-1)!.instant).toBe(1);
  });
});
