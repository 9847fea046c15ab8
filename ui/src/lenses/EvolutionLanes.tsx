import type { FileLane, Millis } from "../ipc/types";
import type { ZoomWindow } from "../shell/model";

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

// Placeholder until the EVOLUTION lens lands.
export function EvolutionLanes(_props: EvolutionLanesProps) {
  return <div class="stage evolution" />;
}
