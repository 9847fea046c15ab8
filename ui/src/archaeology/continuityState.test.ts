import { describe, expect, it } from "vitest";

import type { ContinuityReport } from "../ipc/continuity";
import { type ContinuityAction, continuityReducer, type ContinuityLensState, INITIAL_CONTINUITY_STATE } from "./continuityState";

const report = { artifact_id: "art-1" } as ContinuityReport;
const progress = { phase: "TRACING", depth: 1, done: 2, total: 6 } as const;
const run = (actions: ContinuityAction[], from: ContinuityLensState = INITIAL_CONTINUITY_STATE) =>
  actions.reduce(continuityReducer, from);

describe("continuity lens state", () => {
  it("holds the progress only while a trace runs, and the report after it", () => {
    const running = run([{ type: "traceStarted" }, { type: "progress", progress }]);
    expect(running).toMatchObject({ tracing: true, progress, report: null });
    const done = run([{ type: "traced", report }, { type: "traceEnded" }], running);
    expect(done).toMatchObject({ tracing: false, progress: null, report });
  });

  it("keeps the previous report when a trace fails", () => {
    const held = run([{ type: "traced", report }, { type: "traceStarted" }, { type: "traceEnded" }]);
    expect(held.report).toBe(report);
  });

  it.each([
    ["toggleFocus", "focusedRoute"],
    ["toggleOpen", "openRoute"],
  ] as const)("%s holds one route at a time and lets it go on a second press", (type, key) => {
    expect(run([{ type, route: "a" }])[key]).toBe("a");
    expect(run([{ type, route: "a" }, { type, route: "b" }])[key]).toBe("b");
    expect(run([{ type, route: "a" }, { type, route: "a" }])[key]).toBeNull();
  });

  it("clears the report, focus, open route and account for another artifact, and routes for a new report", () => {
    const busy = run([
      { type: "traced", report },
      { type: "toggleFocus", route: "a" },
      { type: "toggleOpen", route: "b" },
      { type: "toggleAccount" },
    ]);
    expect(busy).toMatchObject({ focusedRoute: "a", openRoute: "b", accountShown: true });
    expect(run([{ type: "artifactChanged" }], busy)).toEqual(INITIAL_CONTINUITY_STATE);
    expect(run([{ type: "traced", report }], busy)).toMatchObject({ focusedRoute: null, openRoute: null, accountShown: true });
  });
});
