import type { Millis, Timeline, TimelineEvent } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";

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

// Placeholder until the instrument lands.
export function TimelineInstrument(_props: TimelineInstrumentProps) {
  return <section class="timeline" />;
}
