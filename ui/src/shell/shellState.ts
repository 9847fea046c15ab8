// ShellState: everything the application shell holds, and every change to it as one reducer.
//
// Answers of background loads carry the project they were asked for; the reducer drops those that
// no longer belong to the selected project, so a slow answer can never paint over another project.

import type {
  ActivityBatch,
  CreatedProject,
  EngineInfo,
  FileStateAt,
  HistoryEvent,
  Millis,
  ProjectEvolution,
  ProjectRecord,
  ProjectRelationships,
  ProjectStats,
  StorageStats,
  Timeline,
  WatchStatus,
} from "../ipc/types";
import { mergeActivity } from "./activity";
import { LENSES, type Lens, type SelectableEvent, type SelectedFile, type Span, type ZoomWindow } from "./model";
import { afterNoticeTimer, type Notice } from "./notices";
import { escapeTargetOf, sidePanelOf } from "./panels";

export interface ShellState {
  booted: boolean;
  fatalError: string | null;
  notice: Notice | null;
  /** The serial the next notice gets. */
  nextNoticeSerial: number;
  /** Newest created first; a created project is put first. */
  projects: ProjectRecord[];
  selectedProjectId: string | null;
  /** The "+" screen is open. */
  creating: boolean;
  /** A project action runs; its buttons are disabled. */
  busy: boolean;
  watchStatuses: Readonly<Record<string, WatchStatus>>;
  timeline: Timeline | null;
  /** Every event instant of the selected project, ascending. */
  timestamps: Millis[];
  /** The newest events of the selected project, newest first. */
  events: HistoryEvent[];
  stats: ProjectStats | null;
  engineInfo: EngineInfo | null;
  storageStats: StorageStats | null;
  /** The instant viewed; null is live. */
  playhead: Millis | null;
  /** The zoom window; null is the whole history. */
  view: ZoomWindow | null;
  selectedEventId: string | null;
  selectedFile: SelectedFile | null;
  logOpen: boolean;
  searchOpen: boolean;
  memoryOpen: boolean;
  archaeologyOpen: boolean;
  storageOpen: boolean;
  lens: Lens;
  evolution: ProjectEvolution | null;
  relationships: ProjectRelationships | null;
  focusedFileId: string | null;
}

export const initialShellState: ShellState = {
  booted: false,
  fatalError: null,
  notice: null,
  nextNoticeSerial: 1,
  projects: [],
  selectedProjectId: null,
  creating: false,
  busy: false,
  watchStatuses: {},
  timeline: null,
  timestamps: [],
  events: [],
  stats: null,
  engineInfo: null,
  storageStats: null,
  playhead: null,
  view: null,
  selectedEventId: null,
  selectedFile: null,
  logOpen: false,
  searchOpen: false,
  memoryOpen: false,
  archaeologyOpen: false,
  storageOpen: false,
  lens: "STATE",
  evolution: null,
  relationships: null,
  focusedFileId: null,
};

export interface ProjectData {
  timeline: Timeline;
  timestamps: Millis[];
  events: HistoryEvent[];
  stats: ProjectStats;
  storageStats: StorageStats;
}

/** A recorded moment an archaeology lens points at. */
export interface HistoryTarget {
  projectId: string;
  at: Millis;
  fileId: string;
  snapshotId: string | null;
}

export type ShellAction =
  | { type: "booted"; projects: ProjectRecord[]; statuses: WatchStatus[]; engineInfo: EngineInfo }
  | { type: "bootFailed"; message: string }
  | { type: "notice"; text: string }
  | { type: "noticeExpired"; notice: Notice }
  | { type: "watchStatus"; status: WatchStatus }
  | { type: "selectProject"; projectId: string }
  | { type: "openCreation" }
  | { type: "closeCreation" }
  | { type: "projectCreated"; created: CreatedProject }
  | { type: "projectForgotten"; projectId: string }
  | { type: "busy"; busy: boolean }
  | ({ type: "projectData"; projectId: string } & ProjectData)
  | { type: "timeline"; projectId: string; timeline: Timeline }
  | { type: "lensData"; projectId: string; evolution: ProjectEvolution; relationships: ProjectRelationships }
  | { type: "activity"; batch: ActivityBatch }
  | { type: "seek"; t: Millis }
  | { type: "live" }
  | { type: "returnToNow" }
  | { type: "setView"; view: ZoomWindow | null }
  | { type: "selectEvent"; event: SelectableEvent }
  | { type: "selectPlate"; file: Pick<FileStateAt, "file_id" | "snapshot_id"> }
  | { type: "selectFile"; fileId: string; snapshotId: string | null }
  | { type: "followPlayhead"; fileId: string; snapshotId: string | null }
  | { type: "closeInspector" }
  | { type: "toggleLog" }
  | { type: "toggleArchaeology" }
  | { type: "enterHistory"; target: HistoryTarget }
  | { type: "toggleSearch" }
  | { type: "toggleMemory" }
  | { type: "closeMemory" }
  | { type: "toggleStorage" }
  | { type: "openSearch" }
  | { type: "closeSearch" }
  | { type: "setLens"; lens: Lens }
  | { type: "nextLens" }
  | { type: "focusFile"; fileId: string | null }
  | { type: "escape" };

/** The recorded span, or null while the project has no history (the timeline then spans the last hour). */
export function spanOf(timeline: Timeline | null): Span | null {
  if (!timeline || timeline.total_events <= 0 || timeline.full_start === null || timeline.full_end === null) return null;
  return { start: timeline.full_start, end: timeline.full_end };
}

export function clampToSpan(t: Millis, span: Span | null): Millis {
  if (!span) return t;
  return Math.min(span.end, Math.max(span.start, t));
}

/** The playhead, else the last event, else now. */
export function effectivePlayhead(state: Pick<ShellState, "playhead" | "timeline">, now: Millis): Millis {
  return state.playhead ?? state.timeline?.full_end ?? now;
}

/** The window the EVOLUTION lens draws: the zoom window, else the recorded span, else the last hour. */
export function laneWindow(state: Pick<ShellState, "view" | "timeline">, now: Millis): ZoomWindow {
  return {
    start: state.view?.start ?? state.timeline?.full_start ?? now - 3_600_000,
    end: state.view?.end ?? state.timeline?.full_end ?? now,
  };
}

export function selectedProjectOf(state: Pick<ShellState, "projects" | "selectedProjectId">): ProjectRecord | null {
  return state.projects.find((project) => project.id === state.selectedProjectId) ?? null;
}

/** The selected project's watch status; a project never reported is idle. */
export function statusOf(
  state: Pick<ShellState, "watchStatuses" | "selectedProjectId">,
  now: Millis,
): WatchStatus | null {
  const id = state.selectedProjectId;
  if (id === null) return null;
  return state.watchStatuses[id] ?? { project_id: id, state: "IDLE", since: now, pending_paths: 0, message: null };
}

export function isWatching(status: WatchStatus | null): boolean {
  return status !== null && (status.state === "RECORDING" || status.state === "SCANNING");
}

/**
 * Selecting another project starts its view afresh. The previous project's history is dropped at
 * once too, so nothing of it shows (or can be picked) under the new project's name.
 */
function withSelected(state: ShellState, projectId: string | null): ShellState {
  if (projectId === state.selectedProjectId) return state;
  return {
    ...state,
    selectedProjectId: projectId,
    timeline: null,
    timestamps: [],
    events: [],
    stats: null,
    playhead: null,
    view: null,
    selectedEventId: null,
    selectedFile: null,
    focusedFileId: null,
    evolution: null,
    relationships: null,
  };
}

function nextLens(lens: Lens): Lens {
  return LENSES[(LENSES.indexOf(lens) + 1) % LENSES.length];
}

function escape(state: ShellState): ShellState {
  switch (escapeTargetOf(state)) {
    case "inspector":
      return { ...state, selectedFile: null };
    case "storage":
      return { ...state, storageOpen: false };
    case "archaeology":
      return { ...state, archaeologyOpen: false };
    case "search":
      return { ...state, searchOpen: false };
    case "memory":
      return { ...state, memoryOpen: false };
    case "laneFocus":
      return { ...state, focusedFileId: null };
    case "log":
      return { ...state, logOpen: false };
    case null:
      return state;
  }
}

/**
 * The project's statuses with `incoming` taken in, unless it is older than the one held: a
 * command's answer (create_project, start_watching) can reach the page after the watcher's own
 * later status event, and must not put the project back to the state it has already left.
 */
export function withWatchStatus(
  statuses: Readonly<Record<string, WatchStatus>>,
  incoming: WatchStatus,
): Readonly<Record<string, WatchStatus>> {
  const held = statuses[incoming.project_id];
  if (held !== undefined && incoming.since < held.since) return statuses;
  return { ...statuses, [incoming.project_id]: incoming };
}

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  const isSelected = (projectId: string) => projectId === state.selectedProjectId;
  switch (action.type) {
    case "booted": {
      const watchStatuses: Record<string, WatchStatus> = {};
      for (const status of action.statuses) watchStatuses[status.project_id] = status;
      const booted = { ...state, booted: true, projects: action.projects, engineInfo: action.engineInfo, watchStatuses };
      return withSelected(booted, action.projects[0]?.id ?? null);
    }
    case "bootFailed":
      return { ...state, booted: true, fatalError: action.message };
    case "notice":
      return {
        ...state,
        notice: { text: action.text, serial: state.nextNoticeSerial },
        nextNoticeSerial: state.nextNoticeSerial + 1,
      };
    case "noticeExpired": {
      const notice = afterNoticeTimer(state.notice, action.notice);
      return notice === state.notice ? state : { ...state, notice };
    }
    case "watchStatus": {
      const watchStatuses = withWatchStatus(state.watchStatuses, action.status);
      return watchStatuses === state.watchStatuses ? state : { ...state, watchStatuses };
    }
    case "selectProject":
      if (!state.projects.some((project) => project.id === action.projectId)) return state;
      return withSelected({ ...state, creating: false }, action.projectId);
    case "openCreation":
      return { ...state, creating: true };
    case "closeCreation":
      return { ...state, creating: false };
    case "projectCreated": {
      const { project, status } = action.created;
      const projects = [project, ...state.projects.filter((p) => p.id !== project.id)];
      const watchStatuses = withWatchStatus(state.watchStatuses, status);
      return withSelected({ ...state, projects, watchStatuses, creating: false }, project.id);
    }
    case "projectForgotten": {
      const projects = state.projects.filter((p) => p.id !== action.projectId);
      const { [action.projectId]: _gone, ...watchStatuses } = state.watchStatuses;
      const next = { ...state, projects, watchStatuses };
      return isSelected(action.projectId) ? withSelected(next, projects[0]?.id ?? null) : next;
    }
    case "busy":
      return { ...state, busy: action.busy };
    case "projectData":
      if (!isSelected(action.projectId)) return state;
      return {
        ...state,
        timeline: action.timeline,
        timestamps: action.timestamps,
        events: action.events,
        stats: action.stats,
        storageStats: action.storageStats,
      };
    case "timeline":
      return isSelected(action.projectId) ? { ...state, timeline: action.timeline } : state;
    case "lensData":
      if (!isSelected(action.projectId)) return state;
      return { ...state, evolution: action.evolution, relationships: action.relationships };
    case "activity": {
      if (!isSelected(action.batch.project_id)) return state;
      const events = mergeActivity(state.events, action.batch.events);
      return events === state.events ? state : { ...state, events };
    }
    case "seek":
      return { ...state, playhead: clampToSpan(action.t, spanOf(state.timeline)) };
    case "live":
      return { ...state, playhead: null };
    case "returnToNow":
      return { ...state, playhead: null, selectedEventId: null };
    case "setView":
      return { ...state, view: action.view };
    case "selectEvent": {
      const { event } = action;
      const selected = {
        ...state,
        selectedEventId: event.id,
        playhead: clampToSpan(event.timestamp, spanOf(state.timeline)),
      };
      if (!event.file_id) return selected;
      return {
        ...selected,
        selectedFile: { fileId: event.file_id, snapshotId: event.snapshot_id ?? event.previous_snapshot_id ?? null },
      };
    }
    case "selectPlate":
      return {
        ...state,
        selectedFile: { fileId: action.file.file_id, snapshotId: action.file.snapshot_id },
        logOpen: false,
        memoryOpen: false,
      };
    case "selectFile":
      return {
        ...state,
        selectedFile: { fileId: action.fileId, snapshotId: action.snapshotId },
        logOpen: false,
        searchOpen: false,
        memoryOpen: false,
      };
    case "followPlayhead":
      if (state.selectedFile?.fileId !== action.fileId || state.selectedFile.snapshotId === action.snapshotId) return state;
      return { ...state, selectedFile: { ...state.selectedFile, snapshotId: action.snapshotId } };
    case "closeInspector":
      return { ...state, selectedFile: null };
    // A panel tool shows its panel: panels that would cover it close. Pressed again while its
    // panel shows, it closes it.
    // The two main-area modes exclude each other: turning one on closes the other.
    case "enterHistory": {
      // The project switch would clear the playhead and the inspector; this moment sets both.
      const { target } = action;
      if (!state.projects.some((project) => project.id === target.projectId)) return state;
      const switched = withSelected({ ...state, archaeologyOpen: false, creating: false }, target.projectId);
      return {
        ...switched,
        playhead: target.at,
        view: null,
        selectedEventId: null,
        selectedFile: { fileId: target.fileId, snapshotId: target.snapshotId },
        logOpen: false,
        searchOpen: false,
        memoryOpen: false,
      };
    }
    case "toggleArchaeology":
      return state.archaeologyOpen ? { ...state, archaeologyOpen: false } : { ...state, archaeologyOpen: true, storageOpen: false };
    case "toggleLog":
      if (sidePanelOf(state) === "log") return { ...state, logOpen: false };
      return { ...state, logOpen: true, selectedFile: null, searchOpen: false, memoryOpen: false };
    case "toggleSearch":
      if (sidePanelOf(state) === "search") return { ...state, searchOpen: false };
      return { ...state, searchOpen: true, selectedFile: null, memoryOpen: false };
    case "toggleMemory":
      if (sidePanelOf(state) === "memory") return { ...state, memoryOpen: false };
      return { ...state, memoryOpen: true, selectedFile: null, searchOpen: false };
    case "closeMemory":
      return { ...state, memoryOpen: false };
    // The two main-area modes of the top bar: turning one on turns the other off.
    case "toggleStorage":
      if (state.storageOpen) return { ...state, storageOpen: false };
      return { ...state, storageOpen: true, archaeologyOpen: false };
    case "openSearch":
      return { ...state, searchOpen: true, memoryOpen: false, selectedFile: null };
    case "closeSearch":
      return { ...state, searchOpen: false };
    case "setLens":
      return { ...state, lens: action.lens };
    case "nextLens":
      return { ...state, lens: nextLens(state.lens) };
    case "focusFile":
      return { ...state, focusedFileId: action.fileId };
    case "escape":
      return escape(state);
  }
}
