// Texts of the EVOLUTION lens: its header, the lane label's tooltip and each mark's tooltip.

import type { FileLane, LaneEvent } from "../ipc/types";
import { formatClock, formatMoment, plural } from "../format/format";
import type { ZoomWindow } from "../shell/model";

export function lanesHeading(laneCount: number, focused: boolean): string {
  return focused ? "Focused file" : `${laneCount} files`;
}

/** "14:02 → 15:02": the window's ends without seconds. */
export function windowText(view: ZoomWindow): string {
  return `${formatClock(view.start, false)} → ${formatClock(view.end, false)}`;
}

/** The label's tooltip; "also known as" only for a file that has had more than one path. */
export function laneTooltip(lane: FileLane): string {
  const m = lane.metrics;
  const lines = [
    lane.current_path,
    `${m.snapshot_count} ${plural(m.snapshot_count, "version")} · ${m.event_count} events`,
    `first seen ${formatMoment(m.first_seen)}`,
  ];
  if (m.aliases.length > 1) lines.push(`also known as: ${m.aliases.join(" → ")}`);
  return lines.join("\n");
}

/** "14:02:09  MODIFY  art/a.png", and "  (SCAN)" when the watcher did not see it happen. */
export function markTooltip(event: LaneEvent): string {
  const text = `${formatClock(event.timestamp)}  ${event.event_type}  ${event.path}`;
  return event.evidence === "WATCHER" ? text : `${text}  (${event.evidence})`;
}
