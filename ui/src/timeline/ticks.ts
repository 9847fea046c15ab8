// Event ticks on the event line, and the texts around the drawing.

import { formatClock, formatDay } from "../format/format";
import type { TimelineEvent } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";
import { EVENT_LINE_Y, MAX_TICKS } from "./geometry";

/** The timeline's events that fall inside the window (both ends included). */
export function eventsInWindow(events: readonly TimelineEvent[], window: ZoomWindow): TimelineEvent[] {
  return events.filter((e) => e.timestamp >= window.start && e.timestamp <= window.end);
}

/** Ticks are drawn for at most 900 events in view; above that the bars alone show density. */
export function showsTicks(inView: number): boolean {
  return inView <= MAX_TICKS;
}

export interface TickShape {
  top: number;
  bottom: number;
  lineWidth: number;
  square: number;
  opacity: number;
}

export function tickShape(selected: boolean): TickShape {
  const reach = selected ? 26 : 15;
  return {
    top: EVENT_LINE_Y - reach,
    bottom: EVENT_LINE_Y + reach,
    lineWidth: selected ? 2 : 1,
    square: selected ? 6 : 4,
    opacity: selected ? 1 : 0.72,
  };
}

/** The invisible area that takes a press on a tick. */
export const TICK_HIT = { width: 10, height: 60 } as const;

export function tickTooltip(event: Pick<TimelineEvent, "timestamp" | "event_type" | "path">): string {
  return `${formatClock(event.timestamp)}  ${event.event_type}  ${event.path}`;
}

export function headerText(zoomed: boolean, totalEvents: number, density: boolean): string {
  const scope = zoomed ? "Window" : "Full history";
  const events = `${totalEvents} ${totalEvents === 1 ? "event" : "events"}`;
  return `${scope} · ${events}${density ? " · density" : ""}`;
}

export function footerTexts(window: ZoomWindow, zoomed: boolean): { left: string; right: string } {
  return {
    left: formatDay(window.start),
    right: zoomed ? `${formatDay(window.end)} · zoomed` : "Now",
  };
}
