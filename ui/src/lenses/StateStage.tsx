import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { FileStateAt, Millis } from "../ipc/types";
import { formatMoment } from "../format/format";
import { FilePlate } from "./FilePlate";
import { measureField, sameMetrics } from "./measureField";
import { useArrivals } from "./plateArrivals";
import { emptyStateText, groupByFolder, stageLabel, stageSummary } from "./stateGroups";
import { type StageMetrics, estimatedMetrics, gridPadding, stageLayout, visibleSpan } from "./stateLayout";
import { useScrollView } from "./useScrollView";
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

/** Until the field has been measured. */
const DEFAULT_VIEW = { top: 0, width: 800, height: 600 };

/**
 * The STATE lens: the folder as it stood at the playhead, one plate per file, grouped by folder.
 * Only the sections and plate rows in and near the view are built; spacers above and below, and
 * padding in a grid built in part, keep every built plate where the whole field would hold it.
 */
export function StateStage(props: StateStageProps) {
  const { files, at, live, loading, activeFileIds, selectedFileId, onSelect, mediaBase, reducedMotion, hasHistory } =
    props;
  const groups = useMemo(() => groupByFolder(files), [files]);
  const summary = useMemo(() => stageSummary(files), [files]);
  const dimmed = useLastingFlag(loading, DIM_AFTER_MS);
  const field = dimmed ? "state-field state-loading" : "state-field";
  const arriving = useArrivals(groups);
  const [scrollRef, view] = useScrollView(DEFAULT_VIEW);
  const fieldRef = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<StageMetrics | null>(null);
  // After every render, before it is painted: a resize or a first build that the estimates
  // placed wrong is laid out again at once.
  useLayoutEffect(() => {
    const next = measureField(fieldRef.current, measured);
    if (next !== null && (measured === null || !sameMetrics(next, measured))) setMeasured(next);
  });
  const metrics = measured ?? estimatedMetrics(view.width);
  const layout = useMemo(() => stageLayout(groups.map((g) => g.files.length), metrics), [groups, metrics]);

  if (files.length === 0) {
    const { line, hint } = emptyStateText(hasHistory, live);
    return (
      <section class="stage state-stage" ref={scrollRef}>
        <div class={`${field} state-empty`}>
          <div class="state-empty-instant mono">{formatMoment(at)}</div>
          <div class="state-empty-line">{line}</div>
          <div class="state-empty-hint">{hint}</div>
        </div>
      </section>
    );
  }

  const span = visibleSpan(layout, view.top, view.height);
  const spacer = (height: number) => height > 0 && <div class="state-spacer" style={{ height: `${height}px` }} />;
  return (
    <section class="stage state-stage" ref={scrollRef}>
      <div class={field} ref={fieldRef}>
        <header class="state-header">
          <div class="state-header-instant">
            <span class="label">{stageLabel(live)}</span>
            <span class="state-instant mono">{formatMoment(at)}</span>
          </div>
          <span class="state-summary mono">{summary}</span>
        </header>
        {spacer(span.before)}
        {span.groups.map((built) => {
          const group = groups[built.index];
          const padding = gridPadding(layout, built);
          const style =
            padding.top > 0 || padding.bottom > 0
              ? { paddingTop: `${padding.top}px`, paddingBottom: `${padding.bottom}px` }
              : undefined;
          return (
            <section class="state-group" key={group.folder}>
              <header class="state-group-header">
                <span class="state-group-name mono">{group.title}</span>
                <span class="state-group-count mono">{group.files.length}</span>
              </header>
              <div class="state-grid" style={style}>
                {group.files.slice(built.firstRow * layout.columns, built.lastRow * layout.columns).map((file) => (
                  <FilePlate
                    key={file.file_id}
                    file={file}
                    active={activeFileIds.has(file.file_id)}
                    selected={file.file_id === selectedFileId}
                    arriving={arriving(group.folder, file.file_id)}
                    onSelect={onSelect}
                    mediaBase={mediaBase}
                    reducedMotion={reducedMotion}
                  />
                ))}
              </div>
            </section>
          );
        })}
        {spacer(span.after)}
      </div>
    </section>
  );
}
