import type { FileStateAt, Millis } from "../ipc/types";

export interface StateStageProps {
  files: FileStateAt[];
  /** The effective playhead. */
  at: Millis;
  live: boolean;
  loading: boolean;
  activeFileIds: ReadonlySet<string>;
  selectedFileId: string | null;
  onSelect: (file: FileStateAt) => void;
  mediaBase: string;
  reducedMotion: boolean;
  /** The timeline has at least one event. */
  hasHistory: boolean;
}

// Placeholder until the STATE lens lands.
export function StateStage(_props: StateStageProps) {
  return <div class="stage state-stage" />;
}
