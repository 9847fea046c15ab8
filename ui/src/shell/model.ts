// Shapes the shell hands its views. Owned by the shell; views import them from here.

import type { HistoryEvent, Millis } from "../ipc/types";

/** A part of the history shown zoomed: {start, end} in milliseconds since 1970. */
export interface ZoomWindow {
  start: Millis;
  end: Millis;
}

/** The recorded span of the selected project: first to last event. */
export type Span = ZoomWindow;

export type Lens = "STATE" | "EVOLUTION" | "RELATIONS";
export const LENSES: readonly Lens[] = ["STATE", "EVOLUTION", "RELATIONS"];

/** The file the inspector shows, at one of its versions (none: the newest). */
export interface SelectedFile {
  fileId: string;
  snapshotId: string | null;
}

/** What selecting an event (from the log or a timeline tick) needs of it. */
export type SelectableEvent = Pick<
  HistoryEvent,
  "id" | "timestamp" | "file_id" | "snapshot_id" | "previous_snapshot_id"
>;

/** Shows a transient notice in the status bar. */
export type Notify = (text: string) => void;
