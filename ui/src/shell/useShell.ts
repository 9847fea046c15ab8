// The shell's behaviour: boot, the loads of the selected project, the recording events, the
// keyboard, stepping and the project actions, over ShellState and its reducer.

import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { client, deleteProject, rescanProject, startWatching, stopWatching } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { ActivityBatch, CreatedProject, FileStateAt, Millis, TimelineEvent } from "../ipc/types";
import { useProjectState, type ProjectState } from "../timeline/useProjectState";
import { useReducedMotion } from "../timeline/useReducedMotion";
import { useReplay, type Replay } from "../timeline/useReplay";
import type { KeyAction } from "./keyboard";
import { bootLoads, loadLensData, loadProjectData, needsLensData, startWatchers, timelineOf } from "./loads";
import type { Lens, SelectableEvent, Span, ZoomWindow } from "./model";
import { forgotNotice, rescanNotice } from "./notices";
import {
  effectivePlayhead,
  initialShellState,
  isWatching,
  selectedProjectOf,
  shellReducer,
  spanOf,
  statusOf,
  type HistoryTarget,
  type ShellAction,
  type ShellState,
} from "./shellState";
import { stepBackTarget, stepForwardTarget } from "./stepping";
import { ACTIVITY_RELOAD_MS, restartableTimer, TIMELINE_REFETCH_MS } from "./timers";
import { useEngineEvents } from "./useEngineEvents";
import { useNoticeTimer } from "./useNoticeTimer";
import { useWindowKeys } from "./useWindowKeys";

/** Everything the shell gives its views; each callback keeps its identity for the shell's life. */
export interface ShellActions {
  notice: (text: string) => void;
  seek: (t: Millis) => void;
  /** Stops replay, then seeks. */
  interruptAndSeek: (t: Millis) => void;
  interrupt: () => void;
  stepBack: () => void;
  stepForward: () => void;
  returnToNow: () => void;
  setView: (view: ZoomWindow | null) => void;
  selectEvent: (event: SelectableEvent | TimelineEvent) => void;
  selectPlate: (file: FileStateAt) => void;
  selectFile: (fileId: string) => void;
  closeInspector: () => void;
  toggleLog: () => void;
  toggleArchaeology: () => void;
  /** Leaves archaeology for the recorded moment a lens points at. */
  enterHistory: (target: HistoryTarget) => void;
  toggleSearch: () => void;
  toggleMemory: () => void;
  closeMemory: () => void;
  /** A notice from the memory panel; the selected project's data is read again after it. */
  memoryNotice: (text: string) => void;
  toggleStorage: () => void;
  closeSearch: () => void;
  setLens: (lens: Lens) => void;
  focusFile: (fileId: string | null) => void;
  selectProject: (projectId: string) => void;
  openCreation: () => void;
  closeCreation: () => void;
  projectCreated: (created: CreatedProject) => void;
  toggleWatch: () => void;
  rescan: () => void;
  forget: () => void;
}

export interface Shell {
  state: ShellState;
  actions: ShellActions;
  replay: Replay;
  projectState: ProjectState;
  span: Span | null;
  reducedMotion: boolean;
}

export function useShell(): Shell {
  const [state, dispatch] = useReducer(shellReducer, initialShellState);
  const reducedMotion = useReducedMotion();

  // Slow loads compare, when they answer, the project they were asked for with the one selected
  // now; a reload asks for the window shown now.
  const selectedRef = useRef(state.selectedProjectId);
  selectedRef.current = state.selectedProjectId;
  const viewRef = useRef(state.view);
  viewRef.current = state.view;

  const notice = useMemo(() => (text: string) => dispatch({ type: "notice", text }), []);
  useNoticeTimer(state.notice, (expired) => dispatch({ type: "noticeExpired", notice: expired }));

  const projectState = useProjectState({
    projectId: state.selectedProjectId,
    timestamps: state.timestamps,
    playhead: state.playhead,
    onError: notice,
  });

  const fullStart = state.timeline?.full_start ?? null;
  const fullEnd = state.timeline?.full_end ?? null;
  const hasEvents = (state.timeline?.total_events ?? 0) > 0;
  // One object per span, so the replay engine sees a change only when the span changed.
  const span = useMemo(() => spanOf(state.timeline), [fullStart, fullEnd, hasEvents]);
  const seek = useMemo(() => (t: Millis) => dispatch({ type: "seek", t }), []);
  const replay = useReplay({
    span,
    timestamps: state.timestamps,
    playhead: state.playhead,
    onSeek: seek,
    reducedMotion,
  });

  // What the stable callbacks below read: always the values of the latest render.
  const latest = useRef({ state, replay, projectState });
  latest.current = { state, replay, projectState };

  // Only the latest reload of the selected project may replace its data.
  const reloadSerial = useRef(0);
  const reloadProjectData = useMemo(
    () => (projectId: string) => {
      const serial = ++reloadSerial.current;
      loadProjectData(client, projectId, viewRef.current).then(
        (data) => {
          if (serial === reloadSerial.current) dispatch({ type: "projectData", projectId, ...data });
        },
        (failure) => {
          if (selectedRef.current === projectId) notice(errorMessage(failure));
        },
      );
    },
    [],
  );

  const reloadTimer = useMemo(
    () =>
      restartableTimer(ACTIVITY_RELOAD_MS, () => {
        const projectId = selectedRef.current;
        if (projectId !== null) reloadProjectData(projectId);
      }),
    [],
  );
  useEffect(() => () => reloadTimer.cancel(), []);

  // Boot: the three loads together, then every watcher in list order.
  useEffect(() => {
    let stopped = false;
    bootLoads(client).then(
      (boot) => {
        if (stopped) return;
        dispatch({ type: "booted", ...boot });
        void startWatchers(
          client,
          boot.projects,
          (status) => dispatch({ type: "watchStatus", status }),
          notice,
          () => stopped,
        );
      },
      (failure) => {
        if (!stopped) dispatch({ type: "bootFailed", message: errorMessage(failure) });
      },
    );
    return () => {
      stopped = true;
    };
  }, []);

  // A newly selected project is read afresh (the reducer already cleared what it showed).
  useEffect(() => {
    if (state.selectedProjectId !== null) reloadProjectData(state.selectedProjectId);
  }, [state.selectedProjectId]);

  // The timeline follows the zoom window, asked for once 90 ms after the last change.
  const timelineSerial = useRef(0);
  useEffect(() => {
    const projectId = state.selectedProjectId;
    if (projectId === null) return;
    const view = state.view;
    const timer = setTimeout(() => {
      const serial = ++timelineSerial.current;
      timelineOf(client, projectId, view).then(
        (timeline) => {
          if (serial === timelineSerial.current) dispatch({ type: "timeline", projectId, timeline });
        },
        (failure) => {
          if (selectedRef.current === projectId) notice(errorMessage(failure));
        },
      );
    }, TIMELINE_REFETCH_MS);
    return () => clearTimeout(timer);
  }, [state.selectedProjectId, state.view]);

  // Lanes and relations are read lazily: when a lens needs them and they are missing or stale.
  // Activity only marks them stale; the next switch to those lenses reads them again.
  const lensStale = useRef(true);
  const lensLoad = useRef<{ serial: number; projectId: string | null }>({ serial: 0, projectId: null });
  useEffect(() => {
    const projectId = state.selectedProjectId;
    const wanted = needsLensData({
      projectId,
      lens: state.lens,
      loaded: state.evolution !== null,
      stale: lensStale.current,
      loadingFor: lensLoad.current.projectId,
    });
    if (!wanted || projectId === null) return;
    lensStale.current = false;
    const serial = lensLoad.current.serial + 1;
    lensLoad.current = { serial, projectId };
    loadLensData(client, projectId).then(
      (data) => {
        if (serial === lensLoad.current.serial) dispatch({ type: "lensData", projectId, ...data });
      },
      (failure) => {
        if (selectedRef.current === projectId) notice(errorMessage(failure));
      },
    ).finally(() => {
      if (serial === lensLoad.current.serial) lensLoad.current = { serial, projectId: null };
    });
  }, [state.selectedProjectId, state.lens, state.evolution]);

  const onActivityBatch = (batch: ActivityBatch) => {
    if (batch.project_id !== selectedRef.current) return;
    dispatch({ type: "activity", batch });
    latest.current.projectState.invalidate();
    lensStale.current = true;
    reloadTimer.restart();
  };
  useEngineEvents({
    activity: onActivityBatch,
    watchStatus: (status) => dispatch({ type: "watchStatus", status }),
    failed: notice,
  });

  // The inspector moves along with the playhead: whenever the state at the playhead's instant has
  // arrived, the inspected file's version there becomes the one inspected. Files still shown from
  // an earlier instant (the playhead moved on before they were replaced) never move it, or a
  // version picked in the inspector would be undone by the state of the pick before it.
  useEffect(() => {
    const selected = latest.current.state.selectedFile;
    if (selected === null || projectState.loading || projectState.filesAt !== projectState.stateKey) return;
    const file = projectState.files.find((f) => f.file_id === selected.fileId);
    if (file && file.snapshot_id !== selected.snapshotId) dispatch({ type: "followPlayhead", fileId: file.file_id, snapshotId: file.snapshot_id });
  }, [projectState.files, projectState.loading, projectState.filesAt, projectState.stateKey]);

  const actions = useMemo<ShellActions>(() => {
    const send = (action: ShellAction) => dispatch(action);
    const interrupt = () => latest.current.replay.interrupt();

    const runProjectAction = async (work: (projectId: string) => Promise<void>) => {
      const projectId = latest.current.state.selectedProjectId;
      if (projectId === null || latest.current.state.busy) return;
      send({ type: "busy", busy: true });
      try {
        await work(projectId);
      } catch (failure) {
        notice(errorMessage(failure));
      } finally {
        send({ type: "busy", busy: false });
      }
    };

    return {
      notice,
      seek,
      interrupt,
      interruptAndSeek: (t) => {
        interrupt();
        seek(t);
      },
      stepBack: () => {
        interrupt();
        const { state } = latest.current;
        const target = stepBackTarget(state.timestamps, effectivePlayhead(state, Date.now()));
        if (target !== null) seek(target);
      },
      stepForward: () => {
        interrupt();
        const { state } = latest.current;
        const target = stepForwardTarget(state.timestamps, effectivePlayhead(state, Date.now()));
        if (target.kind === "seek") seek(target.t);
        else send({ type: "live" });
      },
      returnToNow: () => {
        interrupt();
        send({ type: "returnToNow" });
      },
      setView: (view) => send({ type: "setView", view }),
      selectEvent: (event) => {
        interrupt();
        send({ type: "selectEvent", event });
      },
      selectPlate: (file) => send({ type: "selectPlate", file }),
      selectFile: (fileId) => {
        const file = latest.current.projectState.files.find((f) => f.file_id === fileId);
        send({ type: "selectFile", fileId, snapshotId: file?.snapshot_id ?? null });
      },
      closeInspector: () => send({ type: "closeInspector" }),
      toggleLog: () => send({ type: "toggleLog" }),
      toggleArchaeology: () => send({ type: "toggleArchaeology" }),
      enterHistory: (target) => {
        send({ type: "enterHistory", target });
        notice("Opened the recorded moment this match points at.");
      },
      toggleSearch: () => send({ type: "toggleSearch" }),
      toggleMemory: () => send({ type: "toggleMemory" }),
      closeMemory: () => send({ type: "closeMemory" }),
      memoryNotice: (text) => {
        notice(text);
        const projectId = latest.current.state.selectedProjectId;
        if (projectId !== null) reloadProjectData(projectId);
      },
      toggleStorage: () => send({ type: "toggleStorage" }),
      closeSearch: () => send({ type: "closeSearch" }),
      setLens: (lens) => send({ type: "setLens", lens }),
      focusFile: (fileId) => send({ type: "focusFile", fileId }),
      selectProject: (projectId) => send({ type: "selectProject", projectId }),
      openCreation: () => send({ type: "openCreation" }),
      closeCreation: () => send({ type: "closeCreation" }),
      projectCreated: (created) => send({ type: "projectCreated", created }),
      toggleWatch: () =>
        runProjectAction(async (projectId) => {
          const watching = isWatching(statusOf(latest.current.state, Date.now()));
          const status = watching ? await stopWatching(projectId) : await startWatching(projectId);
          send({ type: "watchStatus", status });
          if (!watching) reloadTimer.restart();
        }),
      rescan: () =>
        runProjectAction(async (projectId) => {
          const scan = await rescanProject(projectId);
          notice(rescanNotice(scan));
          latest.current.projectState.invalidate();
          reloadProjectData(projectId);
        }),
      forget: () =>
        runProjectAction(async (projectId) => {
          const project = selectedProjectOf(latest.current.state);
          await deleteProject(projectId);
          send({ type: "projectForgotten", projectId });
          notice(forgotNotice(project?.name ?? ""));
        }),
    };
  }, []);

  useWindowKeys((action: KeyAction) => {
    switch (action) {
      case "togglePlay":
        latest.current.replay.toggle();
        return;
      case "stepBack":
        actions.stepBack();
        return;
      case "stepForward":
        actions.stepForward();
        return;
      case "openSearch":
        dispatch({ type: "openSearch" });
        return;
      case "nextLens":
        dispatch({ type: "nextLens" });
        return;
      case "escape":
        dispatch({ type: "escape" });
        return;
    }
  });

  return { state, actions, replay, projectState, span, reducedMotion };
}
