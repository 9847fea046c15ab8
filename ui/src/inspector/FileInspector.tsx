import type { FileLane, Millis } from "../ipc/types";

export interface FileInspectorProps {
  fileId: string;
  /** The version to open at; null opens the newest. */
  snapshotId: string | null;
  /** The file's lane, when the evolution is loaded. */
  lane: FileLane | null;
  mediaBase: string;
  reducedMotion: boolean;
  onClose: () => void;
  onNotice: (text: string) => void;
  /** Stops replay and seeks. */
  onSeek: (t: Millis) => void;
}

// Placeholder until the inspector lands.
export function FileInspector(_props: FileInspectorProps) {
  return <aside class="panel inspector" />;
}
