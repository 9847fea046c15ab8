import type { FileLane } from "../ipc/types";

export interface LaneMetricsProps {
  lane: FileLane;
}

// Placeholder until the lane figures land.
export function LaneMetrics(_props: LaneMetricsProps) {
  return <div class="lane-metrics" />;
}
