import { useEffect, useRef } from "preact/hooks";

import type { Unlisten } from "../ipc/bridge";
import { errorMessage } from "../ipc/errors";

/**
 * Listens to one engine event while the component is mounted: payloads that arrive after it
 * unmounted never reach the handler, and a subscription the shell refused is reported through
 * `failed` with its text.
 */
export function useEventSubscription<T>(
  subscribe: (handler: (payload: T) => void) => Promise<Unlisten>,
  handler: (payload: T) => void,
  failed: (text: string) => void,
): void {
  const latest = useRef({ handler, failed });
  latest.current = { handler, failed };
  useEffect(() => {
    let mounted = true;
    let stop: Unlisten | null = null;
    subscribe((payload) => {
      if (mounted) latest.current.handler(payload);
    }).then(
      (unlisten) => {
        if (mounted) stop = unlisten;
        else unlisten();
      },
      (reason) => {
        if (mounted) latest.current.failed(errorMessage(reason));
      },
    );
    return () => {
      mounted = false;
      stop?.();
    };
  }, []);
}
