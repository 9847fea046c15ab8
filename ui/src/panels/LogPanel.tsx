import type { HistoryEvent } from "../ipc/types";

export interface LogPanelProps {
  /** Newest first. */
  events: HistoryEvent[];
  selectedEventId: string | null;
  onSelect: (event: HistoryEvent) => void;
}

// Placeholder until the log lands.
export function LogPanel(_props: LogPanelProps) {
  return <aside class="panel log-panel" />;
}
