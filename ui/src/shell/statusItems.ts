// The status bar's items, left of its spacer, in order; each only when its data is there.

import { formatBytes, formatCount, formatMoment, formatMs } from "../format/format";
import type { EngineInfo, Millis, StorageStats, WatchStatus } from "../ipc/types";

export interface StatusItem {
  id: "archive" | "stability" | "store" | "settling" | "hint" | "viewing";
  text: string;
  title?: string;
}

export interface StatusInputs {
  engineInfo: Pick<EngineInfo, "portable" | "hash_algorithm" | "data_dir" | "stability_window_ms"> | null;
  storageStats: Pick<StorageStats, "object_count" | "object_bytes" | "data_dir"> | null;
  /** The selected project's watch status; null without a selected project. */
  status: Pick<WatchStatus, "pending_paths"> | null;
  /** The playhead; null is live. */
  playhead: Millis | null;
  hasHistory: boolean;
  /**
   * The workspace is the main area. The hint and the "Viewing" item speak of its timeline and
   * playhead, so the "+" screen and the other screens leave them out.
   */
  workspaceShown: boolean;
}

export function statusItems(inputs: StatusInputs): StatusItem[] {
  const items: StatusItem[] = [];
  const { engineInfo, storageStats, status, playhead } = inputs;
  if (engineInfo) {
    items.push({
      id: "archive",
      text: `${engineInfo.portable ? "Portable" : "Local"} · ${engineInfo.hash_algorithm}`,
      title: engineInfo.data_dir,
    });
    items.push({
      id: "stability",
      text: `Stability ${formatMs(engineInfo.stability_window_ms)}`,
      title: "A file must stop changing for this long before a version is recorded.",
    });
  }
  if (storageStats) {
    items.push({
      id: "store",
      text: `Store ${formatCount(storageStats.object_count)} objects · ${formatBytes(storageStats.object_bytes)}`,
      title: storageStats.data_dir,
    });
  }
  if (status && status.pending_paths > 0) {
    items.push({
      id: "settling",
      text: `Settling ${status.pending_paths}`,
      title: "Files that changed and are being waited on until they settle.",
    });
  }
  if (!inputs.workspaceShown) return items;
  if (playhead === null && inputs.hasHistory) {
    items.push({ id: "hint", text: "Drag the timeline, or press space to replay" });
  }
  if (playhead !== null) {
    items.push({ id: "viewing", text: `Viewing ${formatMoment(playhead)}` });
  }
  return items;
}
