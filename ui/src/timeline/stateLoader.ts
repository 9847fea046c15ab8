// Turns (project, state instant) into the files shown: cached states at once, others loaded with
// get_project_state_at. Only the latest request may show its answer, report its failure or end
// the loading mark; every older answer is still cached but otherwise dropped.

import type { FileStateAt, Millis } from "../ipc/types";
import { errorMessage } from "../ipc/errors";
import { StateCache, stateCacheKey } from "./stateCache";
import { NO_STATE } from "./timestamps";

export type FetchState = (projectId: string, instant: Millis) => Promise<FileStateAt[]>;

export interface ShownState {
  files: FileStateAt[];
  loading: boolean;
  /** The state instant the files belong to (NO_STATE for none); stays while a load runs. */
  at: Millis;
}

export class ProjectStateLoader {
  readonly cache = new StateCache();
  private latest = 0;
  // Raised by invalidate: answers asked before it describe an older archive and are not cached.
  private generation = 0;
  private current: { projectId: string; instant: Millis } | null = null;
  private shown: ShownState = { files: [], loading: false, at: NO_STATE };

  constructor(
    private readonly fetch: FetchState,
    private readonly onChange: (state: ShownState) => void,
    private readonly onError: (text: string) => void,
  ) {}

  get state(): ShownState {
    return this.shown;
  }

  /** Shows the state of `projectId` at `instant` (NO_STATE: nothing recorded yet). */
  show(projectId: string | null, instant: Millis): void {
    if (projectId === null || instant === NO_STATE) {
      this.current = null;
      this.supersede();
      this.update({ files: [], loading: false, at: NO_STATE });
      return;
    }
    this.current = { projectId, instant };
    const key = stateCacheKey(projectId, instant);
    const cached = this.cache.get(key);
    if (cached !== undefined) {
      // An answer still on its way must not replace the state the playhead has moved to.
      this.supersede();
      this.update({ files: cached, loading: false, at: instant });
      return;
    }
    this.load(projectId, instant);
  }

  private load(projectId: string, instant: Millis): void {
    const key = stateCacheKey(projectId, instant);
    const request = ++this.latest;
    const generation = this.generation;
    this.update({ ...this.shown, loading: true });
    this.fetch(projectId, instant).then(
      (files) => {
        if (generation === this.generation) this.cache.set(key, files);
        if (request === this.latest) this.update({ files, loading: false, at: instant });
      },
      (failure: unknown) => {
        if (request !== this.latest) return;
        this.update({ ...this.shown, loading: false });
        this.onError(errorMessage(failure));
      },
    );
  }

  /**
   * Empties the cache (after activity and after a rescan) and asks for the state shown again:
   * a version recorded at an instant already shown (a scan dates versions by the file's own
   * time) must appear without the playhead moving. The state shown stays until the answer.
   */
  invalidate(): void {
    this.cache.clear();
    this.generation += 1;
    if (this.current !== null) this.load(this.current.projectId, this.current.instant);
  }

  /** Drops every answer still to come (the owner is going away). */
  dispose(): void {
    this.supersede();
  }

  private supersede(): void {
    this.latest += 1;
  }

  private update(next: ShownState): void {
    if (next.files === this.shown.files && next.loading === this.shown.loading && next.at === this.shown.at) return;
    this.shown = next;
    this.onChange(next);
  }
}
