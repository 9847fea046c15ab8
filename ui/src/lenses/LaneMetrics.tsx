import type { FileLane } from "../ipc/types";
import { laneMetricCells } from "./laneMetrics";
import "./metrics.css";

export interface LaneMetricsProps {
  lane: FileLane;
}

/** The figures of one file's whole life, one cell each. */
export function LaneMetrics({ lane }: LaneMetricsProps) {
  return (
    <dl class="lane-metrics">
      {laneMetricCells(lane).map((cell) => (
        <div class="lane-metric" key={cell.label} title={cell.title}>
          <dt class="label">{cell.label}</dt>
          <dd class="lane-metric-value mono">{cell.value}</dd>
        </div>
      ))}
    </dl>
  );
}
