import type { HistoryEvent } from "../ipc/types";
import { EventLog } from "./EventLog";
import { LOG_TEXTS, logCount } from "./eventLog";
import "./panels.css";

export interface LogPanelProps {
  /** Newest first. */
  events: HistoryEvent[];
  selectedEventId: string | null;
  onSelect: (event: HistoryEvent) => void;
}

/** The project's recorded events, newest first. */
export function LogPanel({ events, selectedEventId, onSelect }: LogPanelProps) {
  return (
    <aside class="panel side-panel log-panel">
      <header class="side-panel-head">
        <span class="label log-title">{LOG_TEXTS.title}</span>
        <span class="log-count">{logCount(events.length)}</span>
      </header>
      <div class="side-panel-body log-body">
        <EventLog events={events} selectedEventId={selectedEventId} onSelect={onSelect} />
      </div>
    </aside>
  );
}
