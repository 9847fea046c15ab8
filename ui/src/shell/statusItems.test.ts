import { describe, expect, test } from "vitest";
import { formatMoment } from "../format/format";
import { statusItems, type StatusInputs } from "./statusItems";

const engineInfo = { portable: false, hash_algorithm: "sha256", data_dir: "/home/a/.local/share/k", stability_window_ms: 900 };
const storageStats = { object_count: 12345, object_bytes: 1_500_000, data_dir: "/home/a/.local/share/k" };
const none: StatusInputs = {
  engineInfo: null,
  storageStats: null,
  status: null,
  playhead: null,
  hasHistory: false,
  workspaceShown: true,
};

const texts = (inputs: Partial<StatusInputs>) => statusItems({ ...none, ...inputs }).map((item) => item.text);

describe("status bar items", () => {
  test("nothing loaded: nothing shown", () => {
    expect(statusItems(none)).toEqual([]);
  });

  test("everything there, live with history: in order", () => {
    expect(texts({ engineInfo, storageStats, status: { pending_paths: 3 }, hasHistory: true })).toEqual([
      "Local · sha256",
      "Stability 900ms",
      "Store 12,345 objects · 1.5 MB",
      "Settling 3",
      "Drag the timeline, or press space to replay",
    ]);
  });

  test.each([
    ["portable", { ...engineInfo, portable: true, stability_window_ms: 1500 }, ["Portable · sha256", "Stability 1.5s"]],
    ["local", { ...engineInfo, stability_window_ms: 3000 }, ["Local · sha256", "Stability 3s"]],
  ])("the archive %s", (_name, info, shown) => {
    expect(texts({ engineInfo: info })).toEqual(shown);
  });

  test.each([
    ["live", null, "hint"],
    ["in the past", Date.UTC(2024, 0, 2), "viewing"],
  ])("away from the workspace (the \"+\" screen) the playhead's item is left out while %s", (_name, playhead, id) => {
    const shown = (workspaceShown: boolean) =>
      statusItems({ ...none, engineInfo, playhead, hasHistory: true, workspaceShown }).map((item) => item.id);
    expect(shown(true)).toContain(id);
    expect(shown(false)).toEqual(["archive", "stability"]);
  });

  test("tooltips", () => {
    const items = statusItems({ ...none, engineInfo, storageStats, status: { pending_paths: 1 } });
    expect(items.map((item) => [item.id, item.title])).toEqual([
      ["archive", engineInfo.data_dir],
      ["stability", "A file must stop changing for this long before a version is recorded."],
      ["store", storageStats.data_dir],
      ["settling", "Files that changed and are being waited on until they settle."],
    ]);
  });

  test.each([
    ["nothing settling", { pending_paths: 0 }, []],
    ["settling", { pending_paths: 2 }, ["Settling 2"]],
    ["no project", null, []],
  ])("%s", (_name, status, shown) => {
    expect(texts({ status })).toEqual(shown);
  });

  test.each([
    ["live without history", null, false, []],
    ["live with history", null, true, ["Drag the timeline, or press space to replay"]],
    ["viewing a moment", 1_700_000_000_000, true, [`Viewing ${formatMoment(1_700_000_000_000)}`]],
  ])("%s", (_name, playhead, hasHistory, shown) => {
    expect(texts({ playhead, hasHistory })).toEqual(shown);
  });
});
