import { eventColour } from "../format/eventColours";
import { formatClock } from "../format/format";
import type { HistoryEvent } from "../ipc/types";
import { rowMeta, rowPath, rowTooltip } from "./eventLog";

export interface EventLogEntryProps {
  event: HistoryEvent;
  selected: boolean;
  onSelect: (event: HistoryEvent) => void;
}

/** One recorded event: when, what kind, which file, and what the record rests on. */
export function EventLogEntry({ event, selected, onSelect }: EventLogEntryProps) {
  const path = rowPath(event);
  return (
    <button
      type="button"
      class={selected ? "log-row selected" : "log-row"}
      aria-current={selected ? "true" : undefined}
      onClick={() => onSelect(event)}
    >
      <span class="log-time mono">{formatClock(event.timestamp)}</span>
      <span class="log-glyph" style={{ background: eventColour(event.event_type) }} />
      <span class="log-path mono cut-start selectable" title={rowTooltip(event)}>
        <bdi class={path.struck ? "struck" : undefined}>{path.text}</bdi>
      </span>
      <span class="log-meta">
        {rowMeta(event).map((item) =>
          item.kind === "dedup" || item.kind === "evidence" ? (
            <span key={item.kind} class={`log-tag log-tag-${item.kind}`} title={item.tooltip}>
              {item.text}
            </span>
          ) : (
            <span key={item.kind} class={`log-${item.kind}`}>
              {item.text}
            </span>
          ),
        )}
      </span>
    </button>
  );
}
