import { useEffect, useMemo, useState } from "preact/hooks";
import type { FileStateAt, Millis } from "../ipc/types";
import { formatMoment } from "../format/format";
import { FilePlate } from "./FilePlate";
import { emptyStateText, groupByFolder, stageLabel, stageSummary } from "./stateGroups";
import "./state.css";

export interface StateStageProps {
  files: FileStateAt[];
  /** The effective playhead. */
  at: Millis;
  live: boolean;
  loading: boolean;
  activeFileIds: ReadonlySet<string>;
  selectedFileId: string | null;
  onSelect: (file: FileStateAt) => void;
  mediaBase: string;
  reducedMotion: boolean;
  /** The timeline has at least one event. */
  hasHistory: boolean;
}

/**
 * A state that arrives within this long is not dimmed for: during replay and scrubbing the stage
 * asks for a new state many times a second, and fading the whole field for each would redraw every
 * plate on every frame. A load that lasts longer dims the field as it runs.
 */
export const DIM_AFTER_MS = 150;

/** True once `flag` has held for `ms`; false again as soon as it drops. */
function useLastingFlag(flag: boolean, ms: number): boolean {
  const [lasting, setLasting] = useState(false);
  useEffect(() => {
    if (!flag) {
      setLasting(false);
      return;
    }
    const timer = setTimeout(() => setLasting(true), ms);
    return () => clearTimeout(timer);
  }, [flag, ms]);
  return flag && lasting;
}

/** The STATE lens: the folder as it stood at the playhead, one plate per file, grouped by folder. */
export function StateStage(props: StateStageProps) {
  const { files, at, live, loading, activeFileIds, selectedFileId, onSelect, mediaBase, reducedMotion, hasHistory } =
    props;
  const groups = useMemo(() => groupByFolder(files), [files]);
  const dimmed = useLastingFlag(loading, DIM_AFTER_MS);
  const field = dimmed ? "state-field state-loading" : "state-field";

  if (files.length === 0) {
    const { line, hint } = emptyStateText(hasHistory, live);
    return (
      <section class="stage state-stage">
        <div class={`${field} state-empty`}>
          <div class="state-empty-instant mono">{formatMoment(at)}</div>
          <div class="state-empty-line">{line}</div>
          <div class="state-empty-hint">{hint}</div>
        </div>
      </section>
    );
  }

  return (
    <section class="stage state-stage">
      <div class={field}>
        <header class="state-header">
          <div class="state-header-instant">
            <span class="label">{stageLabel(live)}</span>
            <span class="state-instant mono">{formatMoment(at)}</span>
          </div>
          <span class="state-summary mono">{stageSummary(files)}</span>
        </header>
        {groups.map((group) => (
          <section class="state-group" key={group.folder}>
            <header class="state-group-header">
              <span class="state-group-name mono">{group.title}</span>
              <span class="state-group-count mono">{group.files.length}</span>
            </header>
            <div class="state-grid">
              {group.files.map((file) => (
                <FilePlate
                  key={file.file_id}
                  file={file}
                  active={activeFileIds.has(file.file_id)}
                  selected={file.file_id === selectedFileId}
                  onSelect={onSelect}
                  mediaBase={mediaBase}
                  reducedMotion={reducedMotion}
                />
              ))}
            </div>
          </section>
        ))}
      </div>
    </section>
  );
}
