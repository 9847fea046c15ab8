import { useEffect, useRef } from "preact/hooks";

import type { Unlisten } from "../ipc/bridge";
import { errorMessage } from "../ipc/errors";
import { onActivity, onWatchStatus } from "../ipc/events";
import type { ActivityBatch, WatchStatus } from "../ipc/types";

export interface EngineEventHandlers {
  activity: (batch: ActivityBatch) => void;
  watchStatus: (status: WatchStatus) => void;
  /** A subscription the shell refused: the interface goes on without that event. */
  failed: (text: string) => void;
}

/** The two recording events, subscribed once while the shell is mounted. */
export function useEngineEvents(handlers: EngineEventHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    let mounted = true;
    const stops: Unlisten[] = [];
    const keep = (subscription: Promise<Unlisten>) =>
      subscription.then(
        (stop) => (mounted ? stops.push(stop) : stop()),
        (failure) => mounted && latest.current.failed(errorMessage(failure)),
      );
    void keep(onActivity((batch) => latest.current.activity(batch)));
    void keep(onWatchStatus((status) => latest.current.watchStatus(status)));
    return () => {
      mounted = false;
      for (const stop of stops) stop();
    };
  }, []);
}
