import { memo } from "preact/compat";
import type { FileLane, LaneEvent, Millis } from "../ipc/types";
import { eventColour } from "../format/eventColours";
import { fileNameOf } from "../format/format";
import type { ZoomWindow } from "../shell/model";
import { LANE_HEIGHT, LANE_MIDDLE, laneDrawing, lifeLine, timeToX, xToTime } from "./laneGeometry";
import { laneTooltip, markTooltip } from "./laneText";

export interface EvolutionLaneProps {
  lane: FileLane;
  view: ZoomWindow;
  trackWidth: number;
  selected: boolean;
  /** Given to the first built row: the lens measures its track. */
  trackRef?: (el: HTMLDivElement | null) => void;
  onSelectFile: (fileId: string) => void;
  onFocusFile: (fileId: string | null) => void;
  onSeek: (t: Millis) => void;
  onInterrupt: () => void;
  reducedMotion: boolean;
}

const DENSITY_FILL = "rgb(226, 177, 72)";
const DELETED_LIFE = "rgba(255, 95, 86, 0.2)";
const LIVING_LIFE = "rgba(255, 255, 255, 0.1)";

function MarkGlyph({ type, colour }: { type: string; colour: string }) {
  const m = LANE_MIDDLE;
  switch (type) {
    case "CREATE":
      return <rect class="mark-glyph" x={-3} y={m - 3} width={6} height={6} fill={colour} />;
    case "MODIFY":
      return <line class="mark-glyph" x1={0} y1={m - 5} x2={0} y2={m + 5} stroke={colour} stroke-width={1.5} />;
    case "RENAME":
      return (
        <polygon
          class="mark-glyph"
          points={`0,${m - 5} 4,${m} 0,${m + 5} -4,${m}`}
          fill="none"
          stroke={colour}
          stroke-width={1.3}
        />
      );
    case "DELETE":
      return (
        <g class="mark-glyph" stroke={colour}>
          <line x1={0} y1={m - 6} x2={0} y2={m + 6} stroke-width={1.5} />
          <line x1={-4} y1={m - 4} x2={4} y2={m + 4} stroke-width={1.2} />
        </g>
      );
    case "RESTORE":
      // A ring: the version came back from the record.
      return <circle class="mark-glyph" cx={0} cy={m} r={3.5} fill="none" stroke={colour} stroke-width={1.3} />;
    default:
      return null;
  }
}

/**
 * A lane renders again only when what it draws changed: its file, the window (compared by its
 * ends, since the shell hands a new window object on every render), the track's width or its
 * selection. Replay moves only the lens's playhead line.
 */
export function sameLane(a: EvolutionLaneProps, b: EvolutionLaneProps): boolean {
  return (
    a.lane === b.lane &&
    a.view.start === b.view.start &&
    a.view.end === b.view.end &&
    a.trackWidth === b.trackWidth &&
    a.selected === b.selected &&
    a.trackRef === b.trackRef &&
    a.onSelectFile === b.onSelectFile &&
    a.onFocusFile === b.onFocusFile &&
    a.onSeek === b.onSeek &&
    a.onInterrupt === b.onInterrupt &&
    a.reducedMotion === b.reducedMotion
  );
}

export const EvolutionLane = memo(EvolutionLaneView, sameLane);

/** One file's row: its label and its life drawn along the lane window. */
function EvolutionLaneView(props: EvolutionLaneProps) {
  const { lane, view, trackWidth, selected, onSelectFile, onSeek, onInterrupt, reducedMotion } = props;
  const deleted = lane.status === "DELETED";
  const life = lifeLine(lane, view, trackWidth);
  const drawing = laneDrawing(lane.events, view, trackWidth);

  const pressTrack = (e: PointerEvent) => {
    if (e.button !== 0) return;
    const box = (e.currentTarget as Element).getBoundingClientRect();
    onInterrupt();
    onSelectFile(lane.file_id);
    onSeek(xToTime(e.clientX - box.left, view, trackWidth));
  };
  const pressMark = (e: PointerEvent, event: LaneEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    onInterrupt();
    onSelectFile(lane.file_id);
    onSeek(event.timestamp);
  };

  return (
    <div class={selected ? "lane lane-selected" : "lane"} data-file-id={lane.file_id}>
      <button
        type="button"
        class="lane-label"
        title={laneTooltip(lane)}
        onClick={() => {
          onInterrupt();
          onSelectFile(lane.file_id);
        }}
        onDblClick={() => props.onFocusFile(lane.file_id)}
      >
        <span class={deleted ? "lane-name lane-deleted" : "lane-name"}>{fileNameOf(lane.current_path)}</span>
        <span class="lane-count mono">{lane.metrics.snapshot_count}</span>
      </button>
      <div class="lane-track" ref={props.trackRef}>
        <svg
          class={reducedMotion ? "lane-drawing" : "lane-drawing lane-hover"}
          width={trackWidth}
          height={LANE_HEIGHT}
          viewBox={`0 0 ${trackWidth} ${LANE_HEIGHT}`}
          onPointerDown={pressTrack}
        >
          <rect
            class="lane-life"
            x={life.x}
            y={9}
            width={life.width}
            height={2}
            fill={life.deleted ? DELETED_LIFE : LIVING_LIFE}
          />
          {drawing.kind === "bins"
            ? drawing.bars.map((b, i) => (
                <rect key={i} class="lane-bin" x={b.x} y={b.y} width={b.width} height={b.height} fill={DENSITY_FILL} fill-opacity={0.55} />
              ))
            : drawing.events.map((event) => (
                <g
                  key={event.id}
                  class="mark"
                  data-event-type={event.event_type}
                  transform={`translate(${timeToX(event.timestamp, view, trackWidth)} 0)`}
                  onPointerDown={(e) => pressMark(e, event)}
                >
                  <title>{markTooltip(event)}</title>
                  <rect class="mark-hit" x={-5} y={0} width={10} height={LANE_HEIGHT} fill="transparent" />
                  <MarkGlyph type={event.event_type} colour={eventColour(event.event_type)} />
                  {event.evidence !== "WATCHER" && (
                    <rect class="mark-evidence" x={-3} y={17.5} width={6} height={1} fill="var(--modify)" fill-opacity={0.8} />
                  )}
                </g>
              ))}
        </svg>
      </div>
    </div>
  );
}
