import { useMemo } from "preact/hooks";

import { ArchaeologyView } from "../archaeology/ArchaeologyView";
import { FileInspector } from "../inspector/FileInspector";
import type { Millis } from "../ipc/types";
import { EvolutionLanes } from "../lenses/EvolutionLanes";
import { ProjectMasthead } from "../lenses/ProjectMasthead";
import { RelationsGraph } from "../lenses/RelationsGraph";
import { StateStage } from "../lenses/StateStage";
import { LogPanel } from "../panels/LogPanel";
import { MemoryPanel } from "../panels/MemoryPanel";
import { SearchPanel } from "../panels/SearchPanel";
import { StorageLedgerView } from "../storage/StorageLedgerView";
import { TimelineInstrument } from "../timeline/TimelineInstrument";
import { TransportBar } from "../timeline/TransportBar";
import "./AppShell.css";
import { BootScreen, FatalScreen } from "./BootScreen";
import { mainAreaOf, sidePanelOf } from "./panels";
import { ProjectCreationScreen } from "./ProjectCreationScreen";
import { effectivePlayhead, laneWindow, selectedProjectOf, statusOf } from "./shellState";
import { StatusBar } from "./StatusBar";
import { statusItems } from "./statusItems";
import { canStepBack, canStepForward } from "./stepping";
import { TopBar } from "./TopBar";
import { useShell, type Shell } from "./useShell";
import { StageWait, Workspace } from "./Workspace";

/** The root of the interface: top bar, main area, status bar. */
export function AppShell() {
  const shell = useShell();
  const { state, actions } = shell;
  const now = Date.now();

  if (!state.booted) return <BootScreen />;
  if (state.fatalError !== null) return <FatalScreen message={state.fatalError} />;

  const project = selectedProjectOf(state);
  const status = statusOf(state, now);
  const area = mainAreaOf({
    storageOpen: state.storageOpen,
    archaeologyOpen: state.archaeologyOpen,
    projectCount: state.projects.length,
    creating: state.creating,
    hasSelectedProject: project !== null,
  });
  const showPulse = area !== "creation" && !state.archaeologyOpen;

  return (
    <div class="app-shell">
      <TopBar
        projects={state.projects}
        selectedProjectId={state.selectedProjectId}
        creating={state.creating}
        onSelectProject={actions.selectProject}
        onOpenCreation={actions.openCreation}
        pulse={showPulse ? status : null}
        storageOpen={state.storageOpen}
        onToggleStorage={actions.toggleStorage}
        archaeologyOpen={state.archaeologyOpen}
        onToggleArchaeology={actions.toggleArchaeology}
      />
      {area === "storage" && <StorageLedgerView onNotice={actions.notice} />}
      {area === "archaeology" && (
        <ArchaeologyView
          reducedMotion={shell.reducedMotion}
          projects={state.projects}
          onClose={actions.toggleArchaeology}
          onNotice={actions.notice}
          onEnterHistory={actions.enterHistory}
        />
      )}
      {area === "creation" && (
        <ProjectCreationScreen
          onCreated={actions.projectCreated}
          notice={actions.notice}
          onCancel={state.projects.length > 0 ? actions.closeCreation : undefined}
        />
      )}
      {area === "workspace" && <ProjectWorkspace shell={shell} now={now} />}
      {area === "empty" && <main class="workspace" />}
      <StatusBar
        items={statusItems({
          engineInfo: state.engineInfo,
          storageStats: state.storageStats,
          status,
          playhead: state.playhead,
          hasHistory: shell.span !== null,
          workspaceShown: area === "workspace",
        })}
        notice={state.notice?.text ?? null}
        onNotice={actions.notice}
      />
    </div>
  );
}

function ProjectWorkspace({ shell, now }: { shell: Shell; now: Millis }) {
  const { state, actions, replay, projectState, span, reducedMotion } = shell;
  const project = selectedProjectOf(state)!;
  const status = statusOf(state, now)!;
  const playhead = effectivePlayhead(state, now);
  const live = state.playhead === null;
  const mediaBase = state.engineInfo?.media_base_url ?? "";
  const selectedFileId = state.selectedFile?.fileId ?? null;
  const sidePanel = sidePanelOf(state);

  const activeFileIds = useMemo(() => {
    const ids = new Set<string>();
    for (const event of state.events) if (event.timestamp === projectState.stateKey) ids.add(event.file_id);
    return ids;
  }, [state.events, projectState.stateKey]);

  // The STATE stage stays built while another lens shows: coming back to it is then only a
  // matter of showing it again, not of building and decoding every plate anew.
  const stateStage = (
    <StateStage
      files={projectState.files}
      at={playhead}
      live={live}
      loading={projectState.loading}
      activeFileIds={activeFileIds}
      selectedFileId={selectedFileId}
      onSelect={actions.selectPlate}
      mediaBase={mediaBase}
      reducedMotion={reducedMotion}
      hasHistory={span !== null}
    />
  );
  const otherStage =
    state.lens === "STATE" ? null : state.lens === "EVOLUTION" ? (
      state.evolution ? (
        <EvolutionLanes
          lanes={state.evolution.lanes}
          view={laneWindow(state, now)}
          playhead={playhead}
          selectedFileId={selectedFileId}
          focusedFileId={state.focusedFileId}
          onSelectFile={actions.selectFile}
          onFocusFile={actions.focusFile}
          onSeek={actions.seek}
          onInterrupt={actions.interrupt}
          reducedMotion={reducedMotion}
        />
      ) : (
        <StageWait text="Reading the history…" />
      )
    ) : state.relationships ? (
      <RelationsGraph
        relationships={state.relationships}
        selectedFileId={selectedFileId}
        onSelectFile={actions.selectFile}
        onSeek={actions.interruptAndSeek}
      />
    ) : (
      <StageWait text="Gathering relationships…" />
    );
  const stage = (
    <>
      <div class="stage-kept" hidden={state.lens !== "STATE"}>
        {stateStage}
      </div>
      {otherStage}
    </>
  );

  let panel = null;
  if (sidePanel === "inspector" && state.selectedFile) {
    const { fileId, snapshotId } = state.selectedFile;
    panel = (
      <FileInspector
        key={fileId}
        fileId={fileId}
        snapshotId={snapshotId}
        lane={state.evolution?.lanes.find((lane) => lane.file_id === fileId) ?? null}
        mediaBase={mediaBase}
        reducedMotion={reducedMotion}
        onClose={actions.closeInspector}
        onNotice={actions.notice}
        onSeek={actions.interruptAndSeek}
      />
    );
  } else if (sidePanel === "search") {
    panel = <SearchPanel projectId={project.id} onSelectFile={actions.selectFile} onClose={actions.closeSearch} />;
  } else if (sidePanel === "memory") {
    panel = <MemoryPanel onClose={actions.closeMemory} onNotice={actions.memoryNotice} />;
  } else if (sidePanel === "log") {
    panel = <LogPanel events={state.events} selectedEventId={state.selectedEventId} onSelect={actions.selectEvent} />;
  }

  return (
    <Workspace
      masthead={
        <ProjectMasthead
          project={project}
          stats={state.stats}
          status={status}
          busy={state.busy}
          logOpen={sidePanel === "log"}
          searchOpen={sidePanel === "search"}
          memoryOpen={sidePanel === "memory"}
          onToggleMemory={actions.toggleMemory}
          lens={state.lens}
          onLens={actions.setLens}
          onToggleLog={actions.toggleLog}
          onToggleSearch={actions.toggleSearch}
          onToggleWatch={actions.toggleWatch}
          onRescan={actions.rescan}
          onForget={actions.forget}
        />
      }
      lens={state.lens}
      stage={stage}
      panel={panel}
      transport={
        <TransportBar
          playhead={playhead}
          live={live}
          playing={replay.playing}
          speed={replay.speed}
          available={replay.available}
          reducedMotion={reducedMotion}
          onToggle={replay.toggle}
          onRestart={replay.restart}
          onSpeed={replay.setSpeed}
          onReturnToNow={actions.returnToNow}
          onStepBack={actions.stepBack}
          onStepForward={actions.stepForward}
          canStepBack={canStepBack(state.timestamps, playhead)}
          canStepForward={canStepForward(state.timestamps, state.playhead, playhead)}
        />
      }
      timeline={
        <TimelineInstrument
          timeline={state.timeline}
          view={state.view}
          onViewChange={actions.setView}
          playhead={playhead}
          onScrub={actions.seek}
          onInterrupt={actions.interrupt}
          onSelectEvent={actions.selectEvent}
          selectedEventId={state.selectedEventId}
          reducedMotion={reducedMotion}
        />
      }
    />
  );
}
