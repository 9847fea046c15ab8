import { useMemo } from "preact/hooks";
import type { HistoryEvent } from "../ipc/types";
import { EventLogEntry } from "./EventLogEntry";
import { dayRuns, LOG_TEXTS } from "./eventLog";

export interface EventLogProps {
  events: HistoryEvent[];
  selectedEventId: string | null;
  onSelect: (event: HistoryEvent) => void;
}

/** The events in list order, one run per day, each under its own sticky day header. */
export function EventLog({ events, selectedEventId, onSelect }: EventLogProps) {
  const runs = useMemo(() => dayRuns(events), [events]);
  if (events.length === 0) {
    return (
      <p class="side-panel-hint log-empty">
        {LOG_TEXTS.empty}
        <br />
        {LOG_TEXTS.emptyHint}
      </p>
    );
  }
  return (
    <div class="event-log">
      {runs.map((run, index) => (
        <section key={`${index}:${run.day}`} class="log-run">
          <h3 class="log-day">{run.day}</h3>
          {run.events.map((event) => (
            <EventLogEntry
              key={event.id}
              event={event}
              selected={event.id === selectedEventId}
              onSelect={onSelect}
            />
          ))}
        </section>
      ))}
    </div>
  );
}
