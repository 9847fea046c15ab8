// How the STATE lens lays a folder's files out: one section per folder, and the texts around it.

import type { FileStateAt } from "../ipc/types";
import { folderOf, formatBytes, formatMoment, plural } from "../format/format";

/** The key of the files that lie directly in the project root. */
export const ROOT_FOLDER = "/";

export interface PlateGroup {
  /** The folder with its trailing "/", or "/" for the project root. */
  folder: string;
  /** "PROJECT ROOT" for the root, else the folder itself. */
  title: string;
  files: FileStateAt[];
}

/** Groups by folder: the root first, then folders in locale order; files keep their order. */
export function groupByFolder(files: readonly FileStateAt[]): PlateGroup[] {
  const byFolder = new Map<string, FileStateAt[]>();
  for (const file of files) {
    const folder = folderOf(file.path) || ROOT_FOLDER;
    const group = byFolder.get(folder);
    if (group) group.push(file);
    else byFolder.set(folder, [file]);
  }
  const folders = [...byFolder.keys()].sort((a, b) => {
    if (a === ROOT_FOLDER) return b === ROOT_FOLDER ? 0 : -1;
    if (b === ROOT_FOLDER) return 1;
    return a.localeCompare(b);
  });
  return folders.map((folder) => ({
    folder,
    title: folder === ROOT_FOLDER ? "PROJECT ROOT" : folder,
    files: byFolder.get(folder)!,
  }));
}

/** The line and hint of an empty stage. */
export function emptyStateText(hasHistory: boolean, live: boolean): { line: string; hint: string } {
  if (!hasHistory) return { line: "Nothing recorded yet", hint: "Create or edit a file in the watched folder" };
  if (live) return { line: "This project is empty right now", hint: "Add a file to the watched folder" };
  return { line: "Nothing existed here yet", hint: "Move the playhead forward to watch the project appear" };
}

/** "3 files · 1.2 MB": the count and the summed sizes of the files shown. */
export function stageSummary(files: readonly FileStateAt[]): string {
  const bytes = files.reduce((sum, f) => sum + f.size, 0);
  return `${files.length} ${plural(files.length, "file")} · ${formatBytes(bytes)}`;
}

export function stageLabel(live: boolean): string {
  return live ? "State · live" : "State at";
}

/** The plate's tooltip: its path, when the version was recorded and its hash, one per line. */
export function plateTooltip(file: FileStateAt): string {
  return `${file.path}\nversion recorded ${formatMoment(file.snapshot_created_at)}\nsha-256 ${file.content_hash}`;
}
