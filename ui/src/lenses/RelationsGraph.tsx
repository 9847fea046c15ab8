import type { Millis, ProjectRelationships } from "../ipc/types";

export interface RelationsGraphProps {
  relationships: ProjectRelationships;
  selectedFileId: string | null;
  onSelectFile: (fileId: string) => void;
  onSeek: (t: Millis) => void;
}

// Placeholder until the RELATIONS lens lands.
export function RelationsGraph(_props: RelationsGraphProps) {
  return <div class="stage relations" />;
}
