import type { EventType } from "../ipc/types";

/** One colour per kind of event: ticks, lane marks and log glyphs. */
export const EVENT_COLOURS: Record<EventType, string> = {
  CREATE: "#6fd3a4",
  MODIFY: "#e2b148",
  DELETE: "#ff5f56",
  RENAME: "#64a6ff",
  RESTORE: "#ff4b28",
};

export function eventColour(type: string): string {
  return EVENT_COLOURS[type as EventType] ?? "#8b8b96";
}
