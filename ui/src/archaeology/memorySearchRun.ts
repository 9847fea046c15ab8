// One press of "Search recorded memory": the index is caught up first, then the artifact is
// searched. The lens keeps the run here so that a Stop pressed, or the lens closed, while the
// catch-up runs ends the work before the search starts (the search lowers the shared cancel flag
// when it starts, so a Stop the catch-up saw would otherwise be lost), and so that an answer for
// an artifact no longer shown is dropped.

export interface SearchRun {
  /** The artifact the run searches for. */
  readonly artifactId: string;
  stage: "CATCHING_UP" | "SEARCHING";
  /** Stop was pressed before the search started. */
  stopped: boolean;
}

export function startRun(artifactId: string): SearchRun {
  return { artifactId, stage: "CATCHING_UP", stopped: false };
}

/** Stop: a run still catching up will not search; a search stops through the engine's flag. */
export function stopRun(run: SearchRun | null): void {
  if (run !== null && run.stage === "CATCHING_UP") run.stopped = true;
}

/** Where the lens stands when an answer of the run arrives. */
export interface LensNow {
  mounted: boolean;
  artifactId: string;
}

/** Whether an answer of the run still belongs on the lens: it is open on the run's artifact. */
export function answerIsCurrent(run: SearchRun, now: LensNow): boolean {
  return now.mounted && now.artifactId === run.artifactId;
}

/**
 * What follows the catch-up: SEARCH; STOPPED, the search's stopped form, when Stop came first;
 * or DROP when the lens closed or moved on to another artifact, whose search nobody asked for.
 */
export function afterCatchUp(run: SearchRun, now: LensNow): "SEARCH" | "STOPPED" | "DROP" {
  if (!answerIsCurrent(run, now)) return "DROP";
  if (run.stopped) return "STOPPED";
  run.stage = "SEARCHING";
  return "SEARCH";
}
