// The engine's events, one subscription each. A handler receives the event's payload alone.
// Each resolves to the action that stops listening, and rejects when the shell refuses the listen.

import { listen, type Unlisten } from "./bridge";
import type { ClientBridge } from "./client";
import type { ContinuityProgress } from "./continuity";
import type { ActivityBatch, MemoryProgress, SurveyProgress, VerifyProgress, WatchStatus } from "./types";

export const ACTIVITY_EVENT = "kelvoran://activity";
export const WATCH_STATUS_EVENT = "kelvoran://watch-status";
export const SURVEY_PROGRESS_EVENT = "kelvoran://survey-progress";
export const MEMORY_PROGRESS_EVENT = "kelvoran://memory-progress";
export const CONTINUITY_PROGRESS_EVENT = "kelvoran://continuity-progress";
export const VERIFY_PROGRESS_EVENT = "kelvoran://verify-progress";

export type Handler<T> = (payload: T) => void;

export function createSubscriptions(bridge: Pick<ClientBridge, "listen">) {
  const subscribe = <T>(eventName: string, handler: Handler<T>): Promise<Unlisten> =>
    bridge.listen(eventName, (payload) => handler(payload as T));

  return {
    subscribe,
    onActivity: (handler: Handler<ActivityBatch>) => subscribe(ACTIVITY_EVENT, handler),
    onWatchStatus: (handler: Handler<WatchStatus>) => subscribe(WATCH_STATUS_EVENT, handler),
    onSurveyProgress: (handler: Handler<SurveyProgress>) => subscribe(SURVEY_PROGRESS_EVENT, handler),
    onMemoryProgress: (handler: Handler<MemoryProgress>) => subscribe(MEMORY_PROGRESS_EVENT, handler),
    onContinuityProgress: (handler: Handler<ContinuityProgress>) => subscribe(CONTINUITY_PROGRESS_EVENT, handler),
    onVerifyProgress: (handler: Handler<VerifyProgress>) => subscribe(VERIFY_PROGRESS_EVENT, handler),
  };
}

export const {
  subscribe,
  onActivity,
  onWatchStatus,
  onSurveyProgress,
  onMemoryProgress,
  onContinuityProgress,
  onVerifyProgress,
} = createSubscriptions({ listen });
