// A timer with one pending instance: restarting it drops the pending run, so a burst of restarts
// runs the action once, `ms` after the last restart.

/** Milliseconds after the last activity batch before the project is read again. */
export const ACTIVITY_RELOAD_MS = 250;
/** Milliseconds after the last zoom change before the timeline is asked for. */
export const TIMELINE_REFETCH_MS = 90;

export interface RestartableTimer {
  restart(): void;
  cancel(): void;
}

export function restartableTimer(ms: number, action: () => void): RestartableTimer {
  let pending: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (pending !== null) clearTimeout(pending);
    pending = null;
  };
  return {
    restart() {
      cancel();
      pending = setTimeout(() => {
        pending = null;
        action();
      }, ms);
    },
    cancel,
  };
}
