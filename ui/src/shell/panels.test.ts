import { describe, expect, test } from "vitest";
import { mainAreaOf, sidePanelOf, type PanelFlags } from "./panels";

const closed: PanelFlags = {
  selectedFile: null,
  storageOpen: false,
  archaeologyOpen: false,
  searchOpen: false,
  memoryOpen: false,
  focusedFileId: null,
  logOpen: false,
};
const file = { fileId: "f", snapshotId: null };

describe("the side panel, first that applies", () => {
  test.each<[string, Partial<PanelFlags>, ReturnType<typeof sidePanelOf>]>([
    ["none open", {}, null],
    ["the inspector over everything", { selectedFile: file, searchOpen: true, memoryOpen: true, logOpen: true }, "inspector"],
    ["the search over memory and log", { searchOpen: true, memoryOpen: true, logOpen: true }, "search"],
    ["memory over the log", { memoryOpen: true, logOpen: true }, "memory"],
    ["the log", { logOpen: true }, "log"],
    ["a lane focus is no panel", { focusedFileId: "f" }, null],
  ])("%s", (_name, flags, panel) => {
    expect(sidePanelOf({ ...closed, ...flags })).toBe(panel);
  });
});

describe("the main area, first that applies", () => {
  const base = { storageOpen: false, archaeologyOpen: false, projectCount: 2, creating: false, hasSelectedProject: true };
  test.each<[string, Partial<typeof base>, ReturnType<typeof mainAreaOf>]>([
    ["a selected project", {}, "workspace"],
    ["the + screen", { creating: true }, "creation"],
    ["no projects", { projectCount: 0, hasSelectedProject: false }, "creation"],
    ["archaeology over creation", { archaeologyOpen: true, creating: true }, "archaeology"],
    ["storage over archaeology", { storageOpen: true, archaeologyOpen: true }, "storage"],
  ])("%s", (_name, state, area) => {
    expect(mainAreaOf({ ...base, ...state })).toBe(area);
  });
});
