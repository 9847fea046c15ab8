import { useEffect, useRef, useState } from "preact/hooks";
import { compareSnapshots } from "../../ipc/client";
import { errorMessage } from "../../ipc/errors";
import type { SnapshotComparison } from "../../ipc/types";
import { pairKey, type ComparisonStore } from "./comparison";

export interface ComparisonState {
  comparison: SnapshotComparison | null;
  loading: boolean;
  error: string | null;
}

const NOTHING: ComparisonState = { comparison: null, loading: false, error: null };

/**
 * The comparison of the pair (before, after), from the inspector's store or asked of the engine.
 * Every answer is stored when it arrives; only the latest request's answer is shown.
 */
export function useComparisonCache(
  store: ComparisonStore,
  beforeId: string | null,
  afterId: string | null,
): ComparisonState {
  const [state, setState] = useState<ComparisonState>(NOTHING);
  const latest = useRef(0);

  useEffect(() => {
    const request = ++latest.current;
    if (beforeId === null || afterId === null || beforeId === afterId) {
      setState(NOTHING);
      return;
    }
    const key = pairKey(beforeId, afterId);
    const cached = store.get(key);
    if (cached) {
      setState({ comparison: cached, loading: false, error: null });
      return;
    }
    setState({ comparison: null, loading: true, error: null });
    compareSnapshots(beforeId, afterId).then(
      (comparison) => {
        store.put(key, comparison);
        if (request === latest.current) setState({ comparison, loading: false, error: null });
      },
      (error) => {
        if (request === latest.current) setState({ comparison: null, loading: false, error: errorMessage(error) });
      },
    );
  }, [store, beforeId, afterId]);

  // Answers that arrive after the view has gone are still stored, never shown.
  useEffect(() => () => void (latest.current += 1), []);

  return state;
}
