import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { eventColour } from "../format/eventColours";
import { formatMoment } from "../format/format";
import type { Millis, Timeline, TimelineEvent } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { axisLabels } from "./axis";
import {
  AXIS_Y,
  DRAWING_HEIGHT,
  EVENT_LINE_Y,
  INSET,
  PAST_TOP,
  PLAYHEAD_TOP,
  UNMEASURED_WIDTH,
  shownWindow,
  timeToX,
  xToTime,
} from "./geometry";
import { BAR_OPACITY_DENSITY, BAR_OPACITY_WITH_TICKS, histogramBars } from "./histogram";
import { sliderTarget } from "./sliderKeys";
import { TICK_HIT, eventsInWindow, footerTexts, headerText, showsTicks, tickShape, tickTooltip } from "./ticks";
import { wheelPixels, wheelZoom } from "./zoom";
import "./timeline.css";

export interface TimelineInstrumentProps {
  timeline: Timeline | null;
  /** The zoom window; null shows the whole history. */
  view: ZoomWindow | null;
  onViewChange: (view: ZoomWindow | null) => void;
  /** The effective playhead. */
  playhead: Millis;
  onScrub: (t: Millis) => void;
  /** Stops replay. */
  onInterrupt: () => void;
  onSelectEvent: (event: TimelineEvent) => void;
  selectedEventId: string | null;
  reducedMotion: boolean;
}

/** The drawing's width in CSS pixels, following resizes (1000 until first measured). */
function useMeasuredWidth(element: { current: HTMLElement | null }): number {
  const [width, setWidth] = useState(UNMEASURED_WIDTH);
  useLayoutEffect(() => {
    const node = element.current;
    if (!node) return;
    const measure = () => {
      const measured = node.getBoundingClientRect().width;
      if (measured > 0) setWidth(measured);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(node);
    return () => observer.disconnect();
  }, []);
  return width;
}

/** The recorded history as a histogram with event ticks; scrubbed, zoomed and stepped here. */
export function TimelineInstrument(props: TimelineInstrumentProps) {
  const { timeline } = props;
  if (!timeline || timeline.total_events === 0) {
    return (
      <section class="timeline timeline-empty">
        <span class="label">No history recorded yet</span>
        <span class="timeline-hint">Change a file in the watched folder and it will appear here</span>
      </section>
    );
  }
  return <TimelineDrawing {...props} timeline={timeline} />;
}

function TimelineDrawing(props: TimelineInstrumentProps & { timeline: Timeline }) {
  const { timeline, view, playhead, selectedEventId, reducedMotion } = props;
  const drawing = useRef<HTMLDivElement>(null);
  const width = useMeasuredWidth(drawing);
  const [dragging, setDragging] = useState(false);

  const { start: shownStart, end: shownEnd } = shownWindow(view, timeline);
  // One object per window, so what is drawn from it is computed again only when it moves.
  const shownRange = useMemo(() => ({ start: shownStart, end: shownEnd }), [shownStart, shownEnd]);
  const zoomed = view !== null;
  const inView = useMemo(() => eventsInWindow(timeline.events, shownRange), [timeline.events, shownRange]);
  const ticks = showsTicks(inView.length);
  const playheadX = timeToX(playhead, shownRange, width);

  // Pointer handlers outlive a render while dragging: they read the latest geometry and callbacks.
  const latest = useRef({ range: shownRange, width, props });
  latest.current = { range: shownRange, width, props };

  const timeAtPointer = (clientX: number): Millis => {
    const { range, width: measured } = latest.current;
    const left = drawing.current?.getBoundingClientRect().left ?? 0;
    return xToTime(clientX - left, range, measured);
  };

  // A drag follows the pointer anywhere in the window until it is released or cancelled.
  const detachDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => detachDrag.current?.(), []);

  const onPointerDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    props.onInterrupt();
    detachDrag.current?.();
    const move = (m: PointerEvent) => latest.current.props.onScrub(timeAtPointer(m.clientX));
    const detach = () => {
      globalThis.removeEventListener("pointermove", move);
      globalThis.removeEventListener("pointerup", end);
      globalThis.removeEventListener("pointercancel", end);
      detachDrag.current = null;
    };
    const end = () => {
      detach();
      setDragging(false);
    };
    globalThis.addEventListener("pointermove", move);
    globalThis.addEventListener("pointerup", end);
    globalThis.addEventListener("pointercancel", end);
    detachDrag.current = detach;
    setDragging(true);
    props.onScrub(timeAtPointer(e.clientX));
  };

  const onTickDown = (e: PointerEvent, event: TimelineEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    drawing.current?.focus();
    props.onInterrupt();
    props.onSelectEvent(event);
    props.onScrub(event.timestamp);
  };

  const onWheel = (e: WheelEvent) => {
    e.preventDefault();
    const delta = wheelPixels(e.deltaY, e.deltaMode, DRAWING_HEIGHT);
    if (delta === 0) return;
    props.onInterrupt();
    const full = { start: timeline.full_start ?? timeline.start, end: timeline.full_end ?? timeline.end };
    props.onViewChange(wheelZoom({ window: shownRange, full, pointer: timeAtPointer(e.clientX), delta }));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const target = sliderTarget(e.key, e.shiftKey, playhead, shownRange);
    if (target === null) return;
    e.preventDefault();
    props.onInterrupt();
    props.onScrub(target);
  };

  const fitAll = () => {
    props.onInterrupt();
    props.onViewChange(null);
  };

  const footer = footerTexts(shownRange, zoomed);
  const right = width - INSET;
  const motion = reducedMotion ? " is-still" : dragging ? " is-dragging" : "";

  // The ticks keep one handler for the drawing's life; it reads the latest one.
  const tickDown = useRef(onTickDown);
  tickDown.current = onTickDown;
  const onTick = useCallback((e: PointerEvent, event: TimelineEvent) => tickDown.current(e, event), []);

  // Everything but the past band and the playhead depends on the history, the window and the
  // width only: during replay and scrubbing it is kept, not drawn again on every frame.
  const history = useMemo(() => {
    const selected = inView.find((e) => e.id === selectedEventId);
    const drawnTicks = ticks ? [...inView.filter((e) => e !== selected), ...(selected ? [selected] : [])] : [];
    const bars = histogramBars(timeline.buckets, shownRange, width);
    return (
      <>
        <g class="timeline-bars" fill="#fff" fill-opacity={ticks ? BAR_OPACITY_WITH_TICKS : BAR_OPACITY_DENSITY}>
          {bars.map((b) => (
            <rect key={b.x} x={b.x} y={b.y} width={b.width} height={b.height} />
          ))}
        </g>
        <line class="timeline-event-line" x1={INSET} x2={right} y1={EVENT_LINE_Y} y2={EVENT_LINE_Y} />
        {drawnTicks.map((event) => (
          <Tick
            key={event.id}
            event={event}
            x={timeToX(event.timestamp, shownRange, width)}
            selected={event === selected}
            onPointerDown={onTick}
          />
        ))}
        <g class="timeline-axis-labels">
          {axisLabels(shownRange, width).map((label, i) => (
            <g key={i}>
              <line class="timeline-axis-mark" x1={label.x} x2={label.x} y1={AXIS_Y - 5} y2={AXIS_Y} />
              <text x={label.x} y={AXIS_Y + 13} text-anchor={label.anchor}>
                {label.text}
              </text>
            </g>
          ))}
        </g>
        <line class="timeline-axis" x1={INSET} x2={right} y1={AXIS_Y} y2={AXIS_Y} />
      </>
    );
  }, [timeline.buckets, inView, selectedEventId, ticks, shownRange, width, right, onTick]);

  return (
    <section class={`timeline${motion}`}>
      <header class="timeline-head">
        <span class="label timeline-title">{headerText(zoomed, timeline.total_events, !ticks)}</span>
        {zoomed && (
          <button type="button" class="timeline-fit" onClick={fitAll}>
            Fit all
          </button>
        )}
      </header>
      <div
        ref={drawing}
        class="timeline-drawing"
        tabIndex={0}
        role="slider"
        aria-label="Project timeline playhead"
        aria-valuemin={shownRange.start}
        aria-valuemax={shownRange.end}
        aria-valuenow={playhead}
        aria-valuetext={formatMoment(playhead)}
        onPointerDown={onPointerDown}
        onWheel={onWheel}
        onKeyDown={onKeyDown}
      >
        <svg width={width} height={DRAWING_HEIGHT} viewBox={`0 0 ${width} ${DRAWING_HEIGHT}`}>
          <rect
            class="timeline-past"
            x={0}
            y={PAST_TOP}
            width={1}
            height={AXIS_Y - PAST_TOP}
            style={{ transform: `translateX(${INSET}px) scaleX(${Math.max(0, playheadX - INSET)})` }}
          />
          {history}
          <g class="timeline-playhead" style={{ transform: `translateX(${playheadX}px)` }}>
            <line x1={0} x2={0} y1={PLAYHEAD_TOP} y2={AXIS_Y} />
            <path d="M -7 6 L 7 6 L 7 14 L 0 21 L -7 14 Z" />
          </g>
        </svg>
      </div>
      <footer class="timeline-foot">
        <span class="label">{footer.left}</span>
        <span class="label">{footer.right}</span>
      </footer>
    </section>
  );
}

interface TickProps {
  event: TimelineEvent;
  x: number;
  selected: boolean;
  onPointerDown: (e: PointerEvent, event: TimelineEvent) => void;
}

function Tick({ event, x, selected, onPointerDown }: TickProps) {
  const shape = tickShape(selected);
  const colour = eventColour(event.event_type);
  const half = shape.square / 2;
  return (
    <g
      class={`timeline-tick${selected ? " is-selected" : ""}`}
      data-event-id={event.id}
      opacity={shape.opacity}
      onPointerDown={(e) => onPointerDown(e, event)}
    >
      <title>{tickTooltip(event)}</title>
      <line x1={x} x2={x} y1={shape.top} y2={shape.bottom} stroke={colour} stroke-width={shape.lineWidth} />
      <rect x={x - half} y={EVENT_LINE_Y - half} width={shape.square} height={shape.square} fill={colour} />
      <rect
        class="timeline-tick-hit"
        x={x - TICK_HIT.width / 2}
        y={EVENT_LINE_Y - TICK_HIT.height / 2}
        width={TICK_HIT.width}
        height={TICK_HIT.height}
      />
    </g>
  );
}
