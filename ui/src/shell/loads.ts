// The shell's loads from the engine: boot, the watchers started after it, a project's data and its
// lens data. Each takes the client it calls, so the rules can be exercised over a fake one.

import type { IpcClient } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type {
  EngineInfo,
  ProjectEvolution,
  ProjectRecord,
  ProjectRelationships,
  Timeline,
  WatchStatus,
} from "../ipc/types";
import type { Lens, ZoomWindow } from "./model";
import { startFailedNotice } from "./notices";
import type { ProjectData } from "./shellState";

/** Buckets of every timeline the shell asks for. */
export const TIMELINE_BUCKETS = 180;
/** Newest events loaded with a project. */
export const EVENTS_LOADED = 400;

export interface BootData {
  projects: ProjectRecord[];
  statuses: WatchStatus[];
  engineInfo: EngineInfo;
}

export function bootLoads(client: Pick<IpcClient, "listProjects" | "listWatchStatuses" | "getEngineInfo">): Promise<BootData> {
  return Promise.all([client.listProjects(), client.listWatchStatuses(), client.getEngineInfo()]).then(
    ([projects, statuses, engineInfo]) => ({ projects, statuses, engineInfo }),
  );
}

/**
 * Starts every project's watcher, one after the other in list order. A watcher that will not
 * start is reported and the others still start; nothing more is asked once `stopped` says so.
 */
export async function startWatchers(
  client: Pick<IpcClient, "startWatching">,
  projects: readonly ProjectRecord[],
  onStatus: (status: WatchStatus) => void,
  onNotice: (text: string) => void,
  stopped: () => boolean,
): Promise<void> {
  for (const project of projects) {
    if (stopped()) return;
    try {
      const status = await client.startWatching(project.id);
      if (stopped()) return;
      onStatus(status);
    } catch (failure) {
      if (stopped()) return;
      onNotice(startFailedNotice(project.name, errorMessage(failure)));
    }
  }
}

export function timelineOf(client: Pick<IpcClient, "getTimeline">, projectId: string, view: ZoomWindow | null): Promise<Timeline> {
  return client.getTimeline(projectId, TIMELINE_BUCKETS, view ? { from: view.start, to: view.end } : undefined);
}

/**
 * The five loads of a project, together: all of them or the first failure. The store's totals
 * are asked first: the engine walks the store's files apart from its other work, so that walk
 * runs beside the four history reads instead of after them.
 */
export function loadProjectData(
  client: Pick<IpcClient, "getTimeline" | "getEventTimestamps" | "getProjectEvents" | "getProjectStats" | "getStorageStats">,
  projectId: string,
  view: ZoomWindow | null,
): Promise<ProjectData> {
  return Promise.all([
    client.getStorageStats(),
    timelineOf(client, projectId, view),
    client.getEventTimestamps(projectId),
    client.getProjectEvents(projectId, EVENTS_LOADED),
    client.getProjectStats(projectId),
  ]).then(([storageStats, timeline, timestamps, events, stats]) => ({ timeline, timestamps, events, stats, storageStats }));
}

export interface LensData {
  evolution: ProjectEvolution;
  relationships: ProjectRelationships;
}

/**
 * Whether the lanes and relations are to be read now: only for a lens that shows them, when they
 * are missing (and not already on their way for this project) or marked stale by activity.
 */
export function needsLensData(inputs: {
  projectId: string | null;
  lens: Lens;
  loaded: boolean;
  stale: boolean;
  /** The project a load is running for, if any. */
  loadingFor: string | null;
}): boolean {
  if (inputs.projectId === null || inputs.lens === "STATE") return false;
  if (inputs.stale) return true;
  return !inputs.loaded && inputs.loadingFor !== inputs.projectId;
}

export function loadLensData(
  client: Pick<IpcClient, "getProjectEvolution" | "getProjectRelationships">,
  projectId: string,
): Promise<LensData> {
  return Promise.all([client.getProjectEvolution(projectId), client.getProjectRelationships(projectId)]).then(
    ([evolution, relationships]) => ({ evolution, relationships }),
  );
}
