import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { fileNameOf, formatBytes, formatMoment } from "../format/format";
import { exportSnapshot, getFileHistory } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { FileHistory, FileLane, FileSnapshot, Millis } from "../ipc/types";
import { LaneMetrics } from "../lenses/LaneMetrics";
import { SnapshotMedia } from "../lenses/SnapshotMedia";
import { ComparisonStore } from "./comparison/comparison";
import { ComparisonView } from "./comparison/ComparisonView";
import { RestorePanel } from "./RestorePanel";
import { TextPreview } from "./TextPreview";
import { VersionTrail } from "./VersionTrail";
import {
  exportNotice,
  ordinalText,
  originalPathTooltip,
  resolveActiveId,
  typeText,
  versionActions,
  viewerKind,
} from "./versions";
import "./inspector.css";

export interface FileInspectorProps {
  fileId: string;
  /** The version to open at; null opens the newest. */
  snapshotId: string | null;
  /** The file's lane, when the evolution is loaded. */
  lane: FileLane | null;
  mediaBase: string;
  reducedMotion: boolean;
  onClose: () => void;
  onNotice: (text: string) => void;
  /** Stops replay and seeks. */
  onSeek: (t: Millis) => void;
}

/** The side panel of one file identity: its versions, one of them read at a time. */
export function FileInspector({
  fileId,
  snapshotId,
  lane,
  mediaBase,
  reducedMotion,
  onClose,
  onNotice,
  onSeek,
}: FileInspectorProps) {
  const [history, setHistory] = useState<FileHistory | null>(null);
  const [activeId, setActiveId] = useState<string | null>(snapshotId);
  // The partner chosen in the version comparison; none measures against the version before.
  const [compareWithId, setCompareWithId] = useState<string | null>(null);
  const [mode, setMode] = useState<InspectorMode>("VERSION");
  // One store of comparisons per file: returning to a pair asks the engine nothing.
  const comparisons = useMemo(() => new ComparisonStore(), [fileId]);
  const [exporting, setExporting] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);

  // Only the answer to the latest history request is kept.
  const historyRequest = useRef(0);
  // The shell may hand a new callback on every render; a reload must not wait for a new file.
  const noticeRef = useRef(onNotice);
  noticeRef.current = onNotice;

  const loadHistory = useCallback(() => {
    const request = ++historyRequest.current;
    getFileHistory(fileId).then(
      (loaded) => {
        if (request !== historyRequest.current) return;
        setHistory(loaded);
        setActiveId((current) => resolveActiveId(loaded.snapshots, current));
      },
      (error) => {
        if (request === historyRequest.current) noticeRef.current(errorMessage(error));
      },
    );
  }, [fileId]);

  useEffect(() => {
    setHistory(null);
    setCompareWithId(null);
    setRestoreOpen(false);
    loadHistory();
  }, [loadHistory]);

  // Scrubbing the playhead moves the inspector along.
  useEffect(() => {
    if (snapshotId !== null) setActiveId(snapshotId);
  }, [snapshotId]);

  useEffect(() => () => void (historyRequest.current += 1), []);

  const snapshots = history?.snapshots ?? [];
  const activeIndex = useMemo(() => snapshots.findIndex((s) => s.id === activeId), [snapshots, activeId]);
  const active = activeIndex >= 0 ? snapshots[activeIndex] : null;

  const pick = (version: FileSnapshot) => {
    setActiveId(version.id);
    onSeek(version.created_at);
  };

  const exportActive = (version: FileSnapshot) => {
    if (!version.stored || exporting) return;
    setExporting(true);
    exportSnapshot(version.id)
      .then(
        (result) => {
          const notice = exportNotice(result);
          if (notice !== null) onNotice(notice);
        },
        (error) => onNotice(errorMessage(error)),
      )
      .finally(() => setExporting(false));
  };

  return (
    <aside class="panel inspector" aria-label="File inspector">
      <InspectorHead history={history} lane={lane} onClose={onClose} />
      {history && (
        <VersionTrail
          snapshots={snapshots}
          activeId={activeId}
          mediaBase={mediaBase}
          reducedMotion={reducedMotion}
          onPick={pick}
          compareWithId={compareWithId}
        />
      )}
      {history && (
        <div class="inspector-modes" role="group" aria-label="Reading">
          <button
            type="button"
            class="inspector-mode"
            aria-pressed={mode === "VERSION" ? "true" : "false"}
            onClick={() => setMode("VERSION")}
          >
            This version
          </button>
          <button
            type="button"
            class="inspector-mode"
            aria-pressed={mode === "CHANGE" ? "true" : "false"}
            disabled={snapshots.length < 2}
            title={snapshots.length < 2 ? "There is only one recorded version" : "Measure this version against the one before it"}
            onClick={() => setMode("CHANGE")}
          >
            What changed
          </button>
          <span class="inspector-ordinal mono">{ordinalText(activeIndex, snapshots.length)}</span>
        </div>
      )}
      <div class="inspector-body">
        {history && active && mode === "CHANGE" && (
          <ComparisonView
            snapshots={snapshots}
            active={active}
            compareWithId={compareWithId}
            onChoosePartner={setCompareWithId}
            store={comparisons}
            mediaBase={mediaBase}
            reducedMotion={reducedMotion}
          />
        )}
        {history && active && mode === "VERSION" && (
          <VersionBody
            version={active}
            projectId={history.file.project_id}
            lane={lane}
            mediaBase={mediaBase}
            reducedMotion={reducedMotion}
            exporting={exporting}
            restoreOpen={restoreOpen}
            onExport={() => exportActive(active)}
            onOpenRestore={() => setRestoreOpen(true)}
            onCloseRestore={() => setRestoreOpen(false)}
            onNotice={onNotice}
            onRestored={loadHistory}
          />
        )}
      </div>
    </aside>
  );
}

type InspectorMode = "VERSION" | "CHANGE";

function InspectorHead({
  history,
  lane,
  onClose,
}: {
  history: FileHistory | null;
  lane: FileLane | null;
  onClose: () => void;
}) {
  const file = history?.file;
  return (
    <header class="inspector-head">
      <div class="inspector-identity">
        {file ? (
          <>
            <div class="inspector-name mono" title={file.current_path}>
              {fileNameOf(file.current_path)}
            </div>
            <div class="inspector-path mono">
              <span class="inspector-current cut-start selectable" title={file.current_path}>
                <bdi>{file.current_path}</bdi>
              </span>
              {file.original_path !== file.current_path && (
                <span class="inspector-original" title={originalPathTooltip(file.original_path, lane)}>
                  {" ← "}
                  {file.original_path}
                </span>
              )}
            </div>
          </>
        ) : (
          <div class="label">Loading history…</div>
        )}
      </div>
      <button type="button" class="btn" aria-label="Close inspector" onClick={onClose}>
        Close
      </button>
    </header>
  );
}

interface VersionBodyProps {
  version: FileSnapshot;
  projectId: string;
  lane: FileLane | null;
  mediaBase: string;
  reducedMotion: boolean;
  exporting: boolean;
  restoreOpen: boolean;
  onExport: () => void;
  onOpenRestore: () => void;
  onCloseRestore: () => void;
  onNotice: (text: string) => void;
  onRestored: () => void;
}

function VersionBody({
  version,
  projectId,
  lane,
  mediaBase,
  reducedMotion,
  exporting,
  restoreOpen,
  onExport,
  onOpenRestore,
  onCloseRestore,
  onNotice,
  onRestored,
}: VersionBodyProps) {
  const moment = formatMoment(version.created_at);
  const kind = viewerKind(version);
  const actions = versionActions(version, exporting);
  return (
    <>
      <div class={restoreOpen ? "inspector-viewer beside-restore" : "inspector-viewer"}>
        {kind === "TEXT" ? (
          <TextPreview snapshotId={version.id} />
        ) : (
          <SnapshotMedia
            snapshotId={version.id}
            extension={version.extension}
            stored={version.stored}
            size={version.size}
            contentHash={version.content_hash}
            mediaBase={mediaBase}
            variant="full"
            reducedMotion={reducedMotion}
            alt={`version recorded ${moment}`}
          />
        )}
      </div>
      <div class="inspector-actions">
        <span class="inspector-moment mono">{moment}</span>
        <button
          type="button"
          class="btn btn-primary"
          disabled={actions.restore.disabled}
          title={actions.restore.title}
          onClick={onOpenRestore}
        >
          {actions.restore.label}
        </button>
        <button
          type="button"
          class="btn"
          disabled={actions.export.disabled}
          title={actions.export.title}
          onClick={onExport}
        >
          {actions.export.label}
        </button>
      </div>
      {restoreOpen && (
        <RestorePanel
          projectId={projectId}
          version={version}
          onClose={onCloseRestore}
          onNotice={onNotice}
          onRestored={onRestored}
        />
      )}
      <dl class="inspector-facts">
        <Fact label="Size" value={formatBytes(version.size)} />
        <Fact label="File mtime" value={version.captured_at === null ? "n/a" : formatMoment(version.captured_at)} />
        <Fact label="Type" value={typeText(version)} />
        <Fact label="sha-256" value={version.content_hash} wide />
      </dl>
      {lane && (
        <div class="inspector-lane">
          <LaneMetrics lane={lane} />
        </div>
      )}
    </>
  );
}

function Fact({ label, value, wide = false }: { label: string; value: string; wide?: boolean }) {
  return (
    <div class={wide ? "inspector-fact inspector-fact-wide" : "inspector-fact"}>
      <dt class="label">{label}</dt>
      <dd class={wide ? "mono selectable inspector-hash" : "mono"}>{value}</dd>
    </div>
  );
}
