import type { ProjectRecord, ProjectStats, WatchStatus } from "../ipc/types";
import type { Lens } from "../shell/model";

export interface ProjectMastheadProps {
  project: ProjectRecord;
  stats: ProjectStats | null;
  status: WatchStatus;
  busy: boolean;
  logOpen: boolean;
  searchOpen: boolean;
  memoryOpen: boolean;
  lens: Lens;
  onLens: (lens: Lens) => void;
  onToggleLog: () => void;
  onToggleSearch: () => void;
  /** Absent while the memory panel is not part of the build: the tool is then not shown. */
  onToggleMemory?: () => void;
  onToggleWatch: () => void;
  onRescan: () => void;
  /** Called only after the user confirmed forgetting inline. */
  onForget: () => void;
}

// Placeholder until the masthead lands.
export function ProjectMasthead(props: ProjectMastheadProps) {
  return (
    <header class="masthead">
      <h1>{props.project.name}</h1>
    </header>
  );
}
