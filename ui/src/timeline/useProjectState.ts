import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { getProjectStateAt } from "../ipc/client";
import type { FileStateAt, Millis } from "../ipc/types";
import { ProjectStateLoader, type ShownState } from "./stateLoader";
import { NO_STATE, stateInstant } from "./timestamps";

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
  /** The state instant the files shown belong to; differs from stateKey until they arrive. */
  filesAt: Millis;
  /** Empties the cache (after activity and after a rescan). */
  invalidate: () => void;
}

/** The files that existed at the playhead, cached by event instant. */
export function useProjectState({ projectId, timestamps, playhead, onError }: ProjectStateInputs): ProjectState {
  const reportError = useRef(onError);
  reportError.current = onError;
  const [shown, setShown] = useState<ShownState>({ files: [], loading: false, at: NO_STATE });
  const loader = useMemo(
    () => new ProjectStateLoader(getProjectStateAt, setShown, (text) => reportError.current(text)),
    [],
  );
  useEffect(() => () => loader.dispose(), [loader]);

  const instant = stateInstant(timestamps, playhead ?? Number.POSITIVE_INFINITY);
  useEffect(() => loader.show(projectId, instant), [loader, projectId, instant]);

  const invalidate = useCallback(() => loader.invalidate(), [loader]);
  return { files: shown.files, stateKey: instant, loading: shown.loading, filesAt: shown.at, invalidate };
}
