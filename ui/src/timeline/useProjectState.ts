import type { FileStateAt, Millis } from "../ipc/types";

export interface ProjectStateInputs {
  projectId: string | null;
  timestamps: readonly Millis[];
  /** The playhead; null is live (the greatest possible time). */
  playhead: Millis | null;
  onError: (text: string) => void;
}

export interface ProjectState {
  /** The files of the state shown. */
  files: FileStateAt[];
  /** The state instant, or -1 when no event lies at or before the playhead. */
  stateKey: Millis;
  loading: boolean;
  /** Empties the cache (after activity and after a rescan). */
  invalidate: () => void;
}

// Placeholder until the state cache lands.
export function useProjectState(_inputs: ProjectStateInputs): ProjectState {
  return { files: [], stateKey: -1, loading: false, invalidate: () => {} };
}
