// The per-file figures block: one cell per figure of a lane.

import type { FileLane } from "../ipc/types";
import { formatBytes, formatDuration, formatMoment } from "../format/format";

export interface MetricCell {
  label: string;
  value: string;
  title?: string;
}

export function laneMetricCells(lane: FileLane): MetricCell[] {
  const m = lane.metrics;
  const cells: MetricCell[] = [
    { label: "Versions", value: String(m.snapshot_count) },
    { label: "Distinct", value: String(m.distinct_versions) },
    { label: "Modifications", value: String(m.modifications) },
    { label: "Renames", value: String(m.renames) },
  ];
  if (m.reverted_versions > 0) {
    cells.push({
      label: "Reverted",
      value: String(m.reverted_versions),
      title: "Versions whose content this file had already held before.",
    });
  }
  cells.push(
    { label: "First seen", value: formatMoment(m.first_seen) },
    { label: "Last change", value: formatMoment(m.last_change) },
    { label: "Lifetime", value: formatDuration(m.lifetime_ms) },
    { label: "Recorded", value: formatBytes(m.logical_bytes) },
  );
  if (lane.status === "DELETED" && m.deleted_at !== null) {
    cells.push({ label: "Deleted", value: formatMoment(m.deleted_at) });
  }
  return cells;
}
