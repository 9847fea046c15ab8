// Which side panel and which main-area screen show, and what Escape closes: first that applies.

import type { SelectedFile } from "./model";

export interface PanelFlags {
  selectedFile: SelectedFile | null;
  storageOpen: boolean;
  archaeologyOpen: boolean;
  searchOpen: boolean;
  memoryOpen: boolean;
  focusedFileId: string | null;
  logOpen: boolean;
}

export type SidePanel = "inspector" | "search" | "memory" | "log" | null;

export function sidePanelOf(flags: PanelFlags): SidePanel {
  if (flags.selectedFile !== null) return "inspector";
  if (flags.searchOpen) return "search";
  if (flags.memoryOpen) return "memory";
  if (flags.logOpen) return "log";
  return null;
}

/** What one press of Escape closes. */
export type EscapeTarget = "inspector" | "storage" | "archaeology" | "search" | "memory" | "laneFocus" | "log";

export function escapeTargetOf(flags: PanelFlags): EscapeTarget | null {
  if (flags.selectedFile !== null) return "inspector";
  if (flags.storageOpen) return "storage";
  if (flags.archaeologyOpen) return "archaeology";
  if (flags.searchOpen) return "search";
  if (flags.memoryOpen) return "memory";
  if (flags.focusedFileId !== null) return "laneFocus";
  if (flags.logOpen) return "log";
  return null;
}

export type MainArea = "storage" | "archaeology" | "creation" | "workspace" | "empty";

export function mainAreaOf(state: {
  storageOpen: boolean;
  archaeologyOpen: boolean;
  projectCount: number;
  creating: boolean;
  hasSelectedProject: boolean;
}): MainArea {
  if (state.storageOpen) return "storage";
  if (state.archaeologyOpen) return "archaeology";
  if (state.projectCount === 0 || state.creating) return "creation";
  return state.hasSelectedProject ? "workspace" : "empty";
}
