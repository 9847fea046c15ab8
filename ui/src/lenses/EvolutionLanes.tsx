import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { FileLane, Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { EvolutionLane } from "./EvolutionLane";
import {
  DEFAULT_TRACK_WIDTH,
  DEFAULT_VISIBLE_HEIGHT,
  LABEL_WIDTH,
  ROW_HEIGHT,
  TRACK_PAD,
  timeToX,
  visibleRows,
} from "./laneGeometry";
import { lanesHeading, windowText } from "./laneText";
import "./evolution.css";

export interface EvolutionLanesProps {
  lanes: FileLane[];
  /** The lane window: the zoom window, else the recorded span, else the last hour. */
  view: ZoomWindow;
  /** The effective playhead. */
  playhead: Millis;
  selectedFileId: string | null;
  focusedFileId: string | null;
  onSelectFile: (fileId: string) => void;
  onFocusFile: (fileId: string | null) => void;
  onSeek: (t: Millis) => void;
  onInterrupt: () => void;
  reducedMotion: boolean;
}

/** Follows an element's content size; the element may be swapped for another at any render. */
function useObservedSize(pick: (box: DOMRectReadOnly) => number, fallback: number) {
  const [size, setSize] = useState(fallback);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef<Element | null>(null);
  const ref = useCallback((el: Element | null) => {
    if (!el || el === observed.current) return;
    observer.current?.disconnect();
    observed.current = el;
    const o = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry && entry.target === observed.current) setSize(pick(entry.contentRect));
    });
    o.observe(el);
    observer.current = o;
  }, []);
  useEffect(() => () => observer.current?.disconnect(), []);
  return [ref, size] as const;
}

/** The EVOLUTION lens: every file as a lane in time; only the rows in sight are built. */
export function EvolutionLanes(props: EvolutionLanesProps) {
  const { lanes, view, playhead, selectedFileId, focusedFileId } = props;
  const focused = focusedFileId !== null;
  const shown = useMemo(
    () => (focused ? lanes.filter((l) => l.file_id === focusedFileId) : lanes),
    [lanes, focused, focusedFileId],
  );
  const [scrollTop, setScrollTop] = useState(0);
  const [scrollRef, visibleHeight] = useObservedSize((box) => box.height, DEFAULT_VISIBLE_HEIGHT);
  const [trackRef, trackWidth] = useObservedSize((box) => box.width, DEFAULT_TRACK_WIDTH);

  if (lanes.length === 0) {
    return (
      <section class="stage evolution evolution-empty">
        <div class="evolution-empty-line">No evolution to show yet</div>
        <div class="evolution-empty-hint">Change a file in the watched folder and its lane will appear here</div>
      </section>
    );
  }

  const { first, last } = visibleRows(scrollTop, visibleHeight, shown.length);
  const rows = shown.slice(first, last);
  return (
    <section class="stage evolution">
      <header class="evolution-header">
        <span class="evolution-heading label" style={{ width: `${LABEL_WIDTH}px` }}>
          {lanesHeading(shown.length, focused)}
        </span>
        <span class="evolution-window mono">{windowText(view)}</span>
        {focused && (
          <button type="button" class="btn evolution-show-all" onClick={() => props.onFocusFile(null)}>
            Show all
          </button>
        )}
      </header>
      <div
        class="evolution-scroll"
        ref={scrollRef}
        onScroll={(e) => setScrollTop((e.currentTarget as HTMLElement).scrollTop)}
      >
        <div class="evolution-spacer" style={{ height: `${shown.length * ROW_HEIGHT}px` }}>
          <div class="evolution-rows" style={{ top: `${first * ROW_HEIGHT}px` }}>
            {rows.map((lane, i) => (
              <EvolutionLane
                key={lane.file_id}
                lane={lane}
                view={view}
                trackWidth={trackWidth}
                selected={lane.file_id === selectedFileId}
                trackRef={i === 0 ? trackRef : undefined}
                onSelectFile={props.onSelectFile}
                onFocusFile={props.onFocusFile}
                onSeek={props.onSeek}
                onInterrupt={props.onInterrupt}
                reducedMotion={props.reducedMotion}
              />
            ))}
          </div>
          <div class="evolution-playhead" style={{ left: `${LABEL_WIDTH + TRACK_PAD + timeToX(playhead, view, trackWidth)}px` }} />
        </div>
      </div>
    </section>
  );
}
