// What the masthead reads out of a project's figures, and the fixed texts of its lenses and tools.

import type { ProjectStats, WatchState } from "../ipc/types";
import { formatBytes, formatCount } from "../format/format";
import type { Lens } from "../shell/model";

export const NOT_AVAILABLE = "n/a";

/**
 * The share of disk saved by storing identical content once, as a whole percentage; null when it
 * cannot be told (nothing logical recorded, or more on disk than the versions add up to).
 */
export function dedupPercent(logicalBytes: number, physicalBytes: number): number | null {
  if (!(logicalBytes > 0) || physicalBytes > logicalBytes) return null;
  return Math.round(((logicalBytes - physicalBytes) / logicalBytes) * 100);
}

export interface Readout {
  label: string;
  value: string;
  muted: boolean;
  title?: string;
}

const DEDUP_NOTE = "Share of disk saved by storing identical content once instead of once per version.";

/** The five readouts, in order; every value "n/a" while the figures have not arrived. */
export function mastheadReadouts(stats: ProjectStats | null): Readout[] {
  const percent = stats ? dedupPercent(stats.logical_bytes, stats.physical_bytes) : null;
  return [
    { label: "Files", value: stats ? formatCount(stats.active_files) : NOT_AVAILABLE, muted: false },
    { label: "Versions", value: stats ? formatCount(stats.snapshot_count) : NOT_AVAILABLE, muted: false },
    { label: "Events", value: stats ? formatCount(stats.event_count) : NOT_AVAILABLE, muted: false },
    {
      label: "On disk",
      value: stats ? formatBytes(stats.physical_bytes) : NOT_AVAILABLE,
      muted: true,
      title: stats
        ? `${formatBytes(stats.logical_bytes)} of versions stored as ${formatCount(stats.unique_objects)} unique objects`
        : undefined,
    },
    { label: "Deduped", value: percent === null ? NOT_AVAILABLE : `${percent}%`, muted: true, title: DEDUP_NOTE },
  ];
}

export const LENS_TEXTS: Record<Lens, { label: string; hint: string }> = {
  STATE: { label: "State", hint: "The project as it stood at the playhead" },
  EVOLUTION: { label: "Evolution", hint: "Every file as a temporal lane, the shape of the whole history" },
  RELATIONS: { label: "Relations", hint: "Connections between files, each labelled with how it is known" },
};

export const TOOL_TIPS = {
  search: "Search every name this project has ever used",
  memory: "What this archive costs, and what can be reclaimed",
  log: "Show the recorded event log",
  rescan: "Compare the folder against the record right now",
  forget: "Remove this project and its history. Your files are not touched.",
} as const;

/** "Stop watching" while the watcher is recording or scanning, else "Start watching". */
export function watchToggleLabel(state: WatchState): string {
  return state === "RECORDING" || state === "SCANNING" ? "Stop watching" : "Start watching";
}

export const FORGET_QUESTION =
  "Forget this project? Its recorded history will be removed. The folder and its files are not touched.";
export const FORGET_CONFIRM = "Forget project";
