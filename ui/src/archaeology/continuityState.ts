// The continuity lens's state and the rules that change it, apart from the component so they can
// be read and tested as a table.
import type { ContinuityProgress, ContinuityReport } from "../ipc/continuity";

export interface ContinuityLensState {
  report: ContinuityReport | null;
  tracing: boolean;
  progress: ContinuityProgress | null;
  /** The route highlighted on the map. */
  focusedRoute: string | null;
  /** The one route whose steps are shown. */
  openRoute: string | null;
  accountShown: boolean;
}

export const INITIAL_CONTINUITY_STATE: ContinuityLensState = {
  report: null,
  tracing: false,
  progress: null,
  focusedRoute: null,
  openRoute: null,
  accountShown: false,
};

export type ContinuityAction =
  | { type: "artifactChanged" }
  | { type: "traceStarted" }
  | { type: "progress"; progress: ContinuityProgress }
  | { type: "traced"; report: ContinuityReport }
  | { type: "traceEnded" }
  | { type: "toggleFocus"; route: string }
  | { type: "toggleOpen"; route: string }
  | { type: "toggleAccount" };

const toggled = (held: string | null, id: string) => (held === id ? null : id);

export function continuityReducer(state: ContinuityLensState, action: ContinuityAction): ContinuityLensState {
  switch (action.type) {
    case "artifactChanged":
      // Another image: nothing of the last trace applies to it. A trace still running keeps its flag.
      return { ...state, report: null, focusedRoute: null, openRoute: null, accountShown: false };
    case "traceStarted":
      return { ...state, tracing: true, progress: null };
    case "progress":
      return { ...state, progress: action.progress };
    case "traced":
      // Route ids of the last report mean nothing in the new one.
      return { ...state, report: action.report, focusedRoute: null, openRoute: null };
    case "traceEnded":
      return { ...state, tracing: false, progress: null };
    case "toggleFocus":
      return { ...state, focusedRoute: toggled(state.focusedRoute, action.route) };
    case "toggleOpen":
      return { ...state, openRoute: toggled(state.openRoute, action.route) };
    case "toggleAccount":
      return { ...state, accountShown: !state.accountShown };
  }
}
