import type { MediaVariant } from "../ipc/media";

export interface SnapshotMediaProps {
  snapshotId: string;
  extension: string | null;
  stored: boolean;
  size: number;
  contentHash: string;
  mediaBase: string;
  variant?: MediaVariant;
  reducedMotion: boolean;
  alt: string;
}

// Placeholder until the media view lands.
export function SnapshotMedia(_props: SnapshotMediaProps) {
  return <div class="media" />;
}
