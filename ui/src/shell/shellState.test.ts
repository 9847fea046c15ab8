import { describe, expect, test } from "vitest";
import type { HistoryEvent, ProjectRecord, Timeline, WatchStatus } from "../ipc/types";
import {
  effectivePlayhead,
  initialShellState,
  laneWindow,
  shellReducer,
  spanOf,
  statusOf,
  type ShellAction,
  type ShellState,
} from "./shellState";

const project = (id: string): ProjectRecord => ({
  id,
  name: `Project ${id}`,
  root_path: `/work/${id}`,
  created_at: 0,
  updated_at: 0,
  last_scan_at: null,
});
const status = (projectId: string, state: WatchStatus["state"] = "RECORDING"): WatchStatus => ({
  project_id: projectId,
  state,
  since: 1,
  pending_paths: 0,
  message: null,
});
const timeline = (projectId: string, fullStart: number, fullEnd: number, total = 3): Timeline => ({
  project_id: projectId,
  start: fullStart,
  end: fullEnd,
  full_start: fullStart,
  full_end: fullEnd,
  buckets: [],
  total_events: total,
  truncated: false,
  events: [],
});
const event = (id: string, timestamp: number, more: Partial<HistoryEvent> = {}): HistoryEvent => ({
  id,
  timestamp,
  event_type: "MODIFY",
  evidence: "WATCHER",
  path: `${id}.png`,
  previous_path: null,
  new_path: null,
  size: 1,
  deduplicated: false,
  file_id: `file-${id}`,
  snapshot_id: `snap-${id}`,
  previous_snapshot_id: null,
  ...more,
});
const engineInfo = {
  data_dir: "/d",
  media_base_url: "kelvoran://localhost",
  hash_algorithm: "sha256",
  stability_window_ms: 900,
  delete_settle_ms: 0,
  rename_correlation_ms: 0,
  max_object_bytes: 0,
  schema_version: 1,
  version: "0.2.0",
  portable: false,
};

const run = (actions: ShellAction[], from: ShellState = initialShellState) => actions.reduce(shellReducer, from);

const booted = (ids: string[]) =>
  run([{ type: "booted", projects: ids.map(project), statuses: ids.map((id) => status(id)), engineInfo }]);

/** Project "a" selected, its data loaded, and a moment, a zoom, a file and lanes chosen. */
function busyWorkspace(): ShellState {
  return run(
    [
      {
        type: "projectData",
        projectId: "a",
        timeline: timeline("a", 100, 500),
        timestamps: [100, 300, 500],
        events: [event("e1", 500)],
        stats: { event_count: 3 } as never,
        storageStats: { data_dir: "/d", database_bytes: 1, object_count: 2, object_bytes: 3 },
      },
      { type: "seek", t: 300 },
      { type: "setView", view: { start: 200, end: 400 } },
      { type: "selectFile", fileId: "f1", snapshotId: "s1" },
      { type: "focusFile", fileId: "f1" },
      {
        type: "lensData",
        projectId: "a",
        evolution: { start: 0, end: 1, lanes: [], total_events: 0 },
        relationships: { relationships: [], truncated: false },
      },
    ],
    booted(["a", "b"]),
  );
}

describe("boot", () => {
  test("keys statuses by project and selects the first project", () => {
    const state = booted(["a", "b"]);
    expect(state.booted).toBe(true);
    expect(state.selectedProjectId).toBe("a");
    expect(Object.keys(state.watchStatuses)).toEqual(["a", "b"]);
  });

  test("a failure is final text; nothing is selected", () => {
    const state = run([{ type: "bootFailed", message: "database error: locked" }]);
    expect(state).toMatchObject({ booted: true, fatalError: "database error: locked", selectedProjectId: null });
  });
});

describe("switching projects", () => {
  test("clears the moment, zoom, selections, lanes and the previous project's history", () => {
    const state = run([{ type: "selectProject", projectId: "b" }], busyWorkspace());
    expect(state).toMatchObject({
      selectedProjectId: "b",
      playhead: null,
      view: null,
      selectedEventId: null,
      selectedFile: null,
      focusedFileId: null,
      evolution: null,
      relationships: null,
      timeline: null,
      timestamps: [],
      events: [],
      stats: null,
    });
    expect(state.storageStats).not.toBeNull();
  });

  test("selecting the selected project again keeps everything", () => {
    const before = busyWorkspace();
    const state = run([{ type: "selectProject", projectId: "a" }], before);
    expect(state.playhead).toBe(300);
    expect(state.view).toEqual({ start: 200, end: 400 });
  });

  test("a tab click closes the + screen", () => {
    const state = run([{ type: "openCreation" }, { type: "selectProject", projectId: "b" }], booted(["a", "b"]));
    expect(state.creating).toBe(false);
  });
});

describe("answers for a project no longer selected are dropped", () => {
  test.each<[string, ShellAction]>([
    [
      "project data",
      {
        type: "projectData",
        projectId: "a",
        timeline: timeline("a", 1, 2),
        timestamps: [1],
        events: [event("x", 1)],
        stats: {} as never,
        storageStats: { data_dir: "", database_bytes: 0, object_count: 0, object_bytes: 0 },
      },
    ],
    ["a timeline", { type: "timeline", projectId: "a", timeline: timeline("a", 1, 2) }],
    [
      "lens data",
      { type: "lensData", projectId: "a", evolution: { start: 0, end: 1, lanes: [], total_events: 0 }, relationships: { relationships: [], truncated: false } },
    ],
    ["activity", { type: "activity", batch: { project_id: "a", events: [event("x", 1)] } }],
  ])("%s", (_name, late) => {
    const switched = run([{ type: "selectProject", projectId: "b" }], booted(["a", "b"]));
    expect(run([late], switched)).toBe(switched);
  });
});

describe("activity", () => {
  test("the selected project's events go in front once; another project's change nothing", () => {
    const loaded = busyWorkspace();
    const state = run(
      [
        { type: "activity", batch: { project_id: "a", events: [event("e1", 500), event("e2", 600), event("e3", 700)] } },
        { type: "activity", batch: { project_id: "b", events: [event("z", 800)] } },
      ],
      loaded,
    );
    expect(state.events.map((e) => e.id)).toEqual(["e3", "e2", "e1"]);
  });

  test("a status older than the one held is not taken in", () => {
    const at = (state: WatchStatus["state"], since: number, pending = 0): WatchStatus => ({
      ...status("c", state),
      since,
      pending_paths: pending,
    });
    // The watcher's RECORDING event arrives before create_project's answer, taken while scanning.
    const state = run(
      [
        { type: "watchStatus", status: at("RECORDING", 200) },
        { type: "projectCreated", created: { project: project("c"), status: at("SCANNING", 100) } },
      ],
      booted(["a"]),
    );
    expect(state.watchStatuses.c.state).toBe("RECORDING");
    expect(state.selectedProjectId).toBe("c");

    const table: [WatchStatus, WatchStatus, string, number][] = [
      [at("RECORDING", 200), at("SCANNING", 100), "RECORDING", 0],
      [at("RECORDING", 200), at("RECORDING", 200, 3), "RECORDING", 3],
      [at("RECORDING", 200), at("IDLE", 300), "IDLE", 0],
    ];
    for (const [held, incoming, expected, pending] of table) {
      const next = run([{ type: "watchStatus", status: held }, { type: "watchStatus", status: incoming }], booted(["c"]));
      expect([next.watchStatuses.c.state, next.watchStatuses.c.pending_paths]).toEqual([expected, pending]);
    }
  });

  test("a watch status is stored for any project", () => {
    const state = run([{ type: "watchStatus", status: status("b", "ERROR") }], busyWorkspace());
    expect(state.watchStatuses.b.state).toBe("ERROR");
    expect(state.selectedProjectId).toBe("a");
  });
});

describe("creating and forgetting", () => {
  test("a created project goes first, gets its status, is selected and closes the + screen", () => {
    const state = run(
      [{ type: "openCreation" }, { type: "projectCreated", created: { project: project("c"), status: status("c") } }],
      booted(["a", "b"]),
    );
    expect(state.projects.map((p) => p.id)).toEqual(["c", "a", "b"]);
    expect(state).toMatchObject({ selectedProjectId: "c", creating: false });
    expect(state.watchStatuses.c.state).toBe("RECORDING");
  });

  test.each([
    ["the selected first project: the next is selected", ["a", "b", "c"], "a", "a", ["b", "c"], "b"],
    ["the selected middle project: the first remaining is selected", ["a", "b", "c"], "b", "b", ["a", "c"], "a"],
    ["another project: the selection stays", ["a", "b"], "a", "b", ["a"], "a"],
    ["the last project: nothing is selected", ["a"], "a", "a", [], null],
  ])("forgetting %s", (_name, ids, selected, forgotten, left, next) => {
    const state = run(
      [
        { type: "selectProject", projectId: selected },
        { type: "projectForgotten", projectId: forgotten },
      ],
      booted(ids),
    );
    expect(state.projects.map((p) => p.id)).toEqual(left);
    expect(state.selectedProjectId).toBe(next);
    expect(forgotten in state.watchStatuses).toBe(false);
  });
});

describe("the playhead", () => {
  test.each([
    ["inside the span", 300, 300],
    ["before it: clamped to the first event", 10, 100],
    ["after it: clamped to the end", 9000, 500],
  ])("seeking %s", (_name, t, playhead) => {
    expect(run([{ type: "seek", t }], busyWorkspace()).playhead).toBe(playhead);
  });

  test("without history a seek is not clamped", () => {
    const state = run([{ type: "seek", t: 42 }], booted(["a"]));
    expect(state.playhead).toBe(42);
  });

  test("selecting an event seeks to it and opens its file, at its version or the one before", () => {
    const modify = run([{ type: "selectEvent", event: event("e9", 400) }], busyWorkspace());
    expect(modify).toMatchObject({ selectedEventId: "e9", playhead: 400, selectedFile: { fileId: "file-e9", snapshotId: "snap-e9" } });
    const deleted = run(
      [{ type: "selectEvent", event: event("d", 450, { event_type: "DELETE", snapshot_id: null, previous_snapshot_id: "snap-old" }) }],
      busyWorkspace(),
    );
    expect(deleted.selectedFile).toEqual({ fileId: "file-d", snapshotId: "snap-old" });
  });

  test("returning to now clears the playhead and the selected event; going live keeps the event", () => {
    const picked = run([{ type: "selectEvent", event: event("e9", 400) }], busyWorkspace());
    expect(run([{ type: "returnToNow" }], picked)).toMatchObject({ playhead: null, selectedEventId: null });
    expect(run([{ type: "live" }], picked)).toMatchObject({ playhead: null, selectedEventId: "e9" });
  });

  test("derived instants: effective playhead and the lane window", () => {
    const now = 10_000_000;
    expect(effectivePlayhead({ playhead: null, timeline: null }, now)).toBe(now);
    expect(effectivePlayhead({ playhead: null, timeline: timeline("a", 100, 500) }, now)).toBe(500);
    expect(effectivePlayhead({ playhead: 200, timeline: timeline("a", 100, 500) }, now)).toBe(200);
    expect(laneWindow({ view: null, timeline: null }, now)).toEqual({ start: now - 3_600_000, end: now });
    expect(laneWindow({ view: null, timeline: timeline("a", 100, 500) }, now)).toEqual({ start: 100, end: 500 });
    expect(laneWindow({ view: { start: 200, end: 300 }, timeline: timeline("a", 100, 500) }, now)).toEqual({ start: 200, end: 300 });
  });

  test("a project without events has no span, though its timeline spans the last hour", () => {
    expect(spanOf(timeline("a", 100, 3_600_100, 0))).toBeNull();
    expect(spanOf(timeline("a", 100, 500, 1))).toEqual({ start: 100, end: 500 });
  });

  test("a project never reported is idle", () => {
    const state = run([{ type: "projectCreated", created: { project: project("n"), status: status("n") } }], booted([]));
    const unknown = { ...state, watchStatuses: {} };
    expect(statusOf(unknown, 77)).toEqual({ project_id: "n", state: "IDLE", since: 77, pending_paths: 0, message: null });
    expect(statusOf(initialShellState, 77)).toBeNull();
  });
});

describe("panels", () => {
  const withPanels = (more: Partial<ShellState>) => ({ ...busyWorkspace(), selectedFile: null, focusedFileId: null, ...more });

  test("Escape closes the inspector, then the search, then the lane focus, then the log", () => {
    let state = withPanels({ logOpen: true, searchOpen: true, focusedFileId: "f", selectedFile: { fileId: "f", snapshotId: null } });
    const closed: string[] = [];
    for (let i = 0; i < 5; i += 1) {
      const next = shellReducer(state, { type: "escape" });
      if (next.selectedFile === null && state.selectedFile !== null) closed.push("inspector");
      else if (!next.searchOpen && state.searchOpen) closed.push("search");
      else if (next.focusedFileId === null && state.focusedFileId !== null) closed.push("laneFocus");
      else if (!next.logOpen && state.logOpen) closed.push("log");
      else expect(next).toBe(state);
      state = next;
    }
    expect(closed).toEqual(["inspector", "search", "laneFocus", "log"]);
  });

  test("Escape takes storage and archaeology before the search, and memory after it", () => {
    const state = withPanels({ storageOpen: true, archaeologyOpen: true, searchOpen: true, memoryOpen: true });
    const once = shellReducer(state, { type: "escape" });
    expect(once).toMatchObject({ storageOpen: false, archaeologyOpen: true, searchOpen: true });
    const twice = shellReducer(once, { type: "escape" });
    expect(twice).toMatchObject({ archaeologyOpen: false, searchOpen: true });
    const thrice = shellReducer(twice, { type: "escape" });
    expect(thrice).toMatchObject({ searchOpen: false, memoryOpen: true });
  });

  test("the search key opens the search and closes the memory panel and the inspector", () => {
    const state = shellReducer(withPanels({ memoryOpen: true, selectedFile: { fileId: "f", snapshotId: null } }), { type: "openSearch" });
    expect(state).toMatchObject({ searchOpen: true, memoryOpen: false, selectedFile: null });
  });

  test("a plate opens the inspector and closes log and memory; a file also closes the search", () => {
    const open = withPanels({ logOpen: true, memoryOpen: true, searchOpen: true });
    expect(shellReducer(open, { type: "selectPlate", file: { file_id: "f", snapshot_id: "s" } })).toMatchObject({
      selectedFile: { fileId: "f", snapshotId: "s" },
      logOpen: false,
      memoryOpen: false,
      searchOpen: true,
    });
    expect(shellReducer(open, { type: "selectFile", fileId: "f", snapshotId: null })).toMatchObject({
      selectedFile: { fileId: "f", snapshotId: null },
      logOpen: false,
      memoryOpen: false,
      searchOpen: false,
    });
  });

  test("a panel tool shows its panel over the inspector and closes it when it shows", () => {
    const inspecting = withPanels({ selectedFile: { fileId: "f", snapshotId: null } });
    const log = shellReducer(inspecting, { type: "toggleLog" });
    expect(log).toMatchObject({ logOpen: true, selectedFile: null });
    expect(shellReducer(log, { type: "toggleLog" }).logOpen).toBe(false);
    const search = shellReducer(log, { type: "toggleSearch" });
    expect(search).toMatchObject({ searchOpen: true, logOpen: true });
    expect(shellReducer(search, { type: "toggleLog" })).toMatchObject({ searchOpen: false, logOpen: true });
  });

  test("the Memory tool shows its panel over the search and the inspector, and closes it when it shows", () => {
    const searching = withPanels({ searchOpen: true, selectedFile: { fileId: "f", snapshotId: null } });
    const memory = shellReducer(searching, { type: "toggleMemory" });
    expect(memory).toMatchObject({ memoryOpen: true, searchOpen: false, selectedFile: null });
    expect(shellReducer(memory, { type: "toggleMemory" }).memoryOpen).toBe(false);
    expect(shellReducer(memory, { type: "closeMemory" }).memoryOpen).toBe(false);
    expect(shellReducer(memory, { type: "escape" }).memoryOpen).toBe(false);
    expect(shellReducer(memory, { type: "toggleSearch" })).toMatchObject({ searchOpen: true, memoryOpen: false });
  });

  test("the inspector follows the playhead's version of its file", () => {
    const inspecting = withPanels({ selectedFile: { fileId: "f", snapshotId: "s1" } });
    const followed = shellReducer(inspecting, { type: "followPlayhead", fileId: "f", snapshotId: "s2" });
    expect(followed.selectedFile).toEqual({ fileId: "f", snapshotId: "s2" });
    expect(shellReducer(followed, { type: "followPlayhead", fileId: "f", snapshotId: "s2" })).toBe(followed);
    expect(shellReducer(followed, { type: "followPlayhead", fileId: "other", snapshotId: "s3" })).toBe(followed);
    expect(shellReducer(withPanels({}), { type: "followPlayhead", fileId: "f", snapshotId: "s2" }).selectedFile).toBeNull();
  });

  test("the lens key cycles STATE, EVOLUTION, RELATIONS", () => {
    const lenses = [1, 2, 3].map((n) => run(Array(n).fill({ type: "nextLens" }), booted(["a"])).lens);
    expect(lenses).toEqual(["EVOLUTION", "RELATIONS", "STATE"]);
  });
});

describe("notices", () => {
  test("a timer clears only its own notice", () => {
    const first = run([{ type: "notice", text: "One" }]);
    const second = run([{ type: "notice", text: "One" }], first);
    expect(second.notice).toEqual({ text: "One", serial: 2 });
    expect(run([{ type: "noticeExpired", notice: first.notice! }], second).notice).toEqual(second.notice);
    expect(run([{ type: "noticeExpired", notice: second.notice! }], second).notice).toBeNull();
  });
});

describe("the archaeology toggle", () => {
  test("turning it on closes Storage; pressed again it closes", () => {
    const on = shellReducer({ ...initialShellState, storageOpen: true }, { type: "toggleArchaeology" });
    expect(on).toMatchObject({ archaeologyOpen: true, storageOpen: false });
    expect(shellReducer(on, { type: "toggleArchaeology" }).archaeologyOpen).toBe(false);
  });
});

describe("entering a recorded moment", () => {
  test.each([
    ["the project shown", "a"],
    ["another project", "b"],
  ])("from archaeology into %s keeps the moment's playhead and inspector", (_, projectId) => {
    const from = run([{ type: "toggleArchaeology" }, { type: "openCreation" }, { type: "seek", t: 5 }], booted(["a", "b"]));
    const next = shellReducer(from, { type: "enterHistory", target: { projectId, at: 1234, fileId: "f9", snapshotId: "s9" } });
    expect(next).toMatchObject({
      archaeologyOpen: false,
      creating: false,
      selectedProjectId: projectId,
      playhead: 1234,
      view: null,
      selectedEventId: null,
      selectedFile: { fileId: "f9", snapshotId: "s9" },
    });
  });

  test("ignores a project that is not known", () => {
    const from = booted(["a"]);
    expect(shellReducer(from, { type: "enterHistory", target: { projectId: "z", at: 1, fileId: "f", snapshotId: null } })).toBe(from);
  });
});
