// What the inspector decides about one file's versions: which one is active, how it is viewed,
// and the texts of its head, mode bar, facts and export.

import { formatBytes } from "../format/format";
import { isImageExtension } from "../ipc/media";
import type { ExportResult, FileLane, FileSnapshot } from "../ipc/types";

/**
 * The active id once a history has arrived: the one asked for when the history holds it,
 * otherwise the newest version, or none for a file without versions.
 */
export function resolveActiveId(snapshots: readonly { id: string }[], wanted: string | null): string | null {
  if (wanted !== null && snapshots.some((s) => s.id === wanted)) return wanted;
  return snapshots.length > 0 ? snapshots[snapshots.length - 1].id : null;
}

/**
 * The version the active one is measured against: the one chosen to compare with, else the
 * version just before the active one (none for the first).
 */
export function comparisonPartner<T extends { id: string }>(
  snapshots: readonly T[],
  activeId: string | null,
  compareWithId: string | null,
): T | null {
  if (compareWithId !== null) {
    const chosen = snapshots.find((s) => s.id === compareWithId);
    if (chosen) return chosen;
  }
  const index = snapshots.findIndex((s) => s.id === activeId);
  return index > 0 ? snapshots[index - 1] : null;
}

/** Before is whichever was recorded first; on a tie the partner comes first. */
export function orderedPair<T extends { created_at: number }>(active: T, partner: T): { before: T; after: T } {
  return partner.created_at <= active.created_at
    ? { before: partner, after: active }
    : { before: active, after: partner };
}

/** "3 / 7", or "– / 7" when the active version is not in the history. */
export function ordinalText(index: number, count: number): string {
  return `${index >= 0 ? index + 1 : "–"} / ${count}`;
}

const TEXT_EXTENSIONS = new Set([
  "txt", "md", "markdown", "json", "csv", "tsv", "xml", "yml", "yaml", "toml", "ini", "cfg", "log",
  "html", "htm", "css", "js", "jsx", "ts", "tsx", "rs", "py", "go", "rb", "sh", "c", "h", "cpp",
  "hpp", "java", "kt", "swift", "sql", "srt", "vtt",
]);

/** Whether a stored version with this extension is read as text. */
export function isTextExtension(extension: string | null | undefined): boolean {
  return !!extension && TEXT_EXTENSIONS.has(extension.toLowerCase());
}

export type ViewerKind = "IMAGE" | "TEXT" | "PLACEHOLDER";

/** How the viewer shows a version: its image, its text, or the media placeholder. */
export function viewerKind(version: Pick<FileSnapshot, "stored" | "extension">): ViewerKind {
  if (!version.stored) return "PLACEHOLDER";
  if (isImageExtension(version.extension)) return "IMAGE";
  if (isTextExtension(version.extension)) return "TEXT";
  return "PLACEHOLDER";
}

/** The "Type" fact: the mime type, else the extension, else "unknown". */
export function typeText(version: Pick<FileSnapshot, "mime_type" | "extension">): string {
  return version.mime_type || version.extension || "unknown";
}

/** Every path the file has had, when its lane is known. */
export function laneAliases(lane: FileLane | null): readonly string[] {
  return lane?.metrics.aliases ?? [];
}

/** The tooltip of the former name shown after the current path. */
export function originalPathTooltip(originalPath: string, lane: FileLane | null): string {
  const aliases = laneAliases(lane);
  return aliases.length > 1
    ? `every name it has held: ${aliases.join(" → ")}`
    : `entered the project as ${originalPath}`;
}

export const NOT_RETAINED_TOOLTIP = "This version's content was not retained";
export const RESTORE_TOOLTIP = "Put this version back, after showing you what it would replace";
export const EXPORT_TOOLTIP = "Write these exact bytes to a file you choose";

export interface ActionState {
  label: string;
  disabled: boolean;
  title: string;
}

/** The version bar's two actions: both need the content retained; export also waits for itself. */
export function versionActions(
  version: Pick<FileSnapshot, "stored">,
  exporting: boolean,
): { restore: ActionState; export: ActionState } {
  return {
    restore: {
      label: "Restore",
      disabled: !version.stored,
      title: version.stored ? RESTORE_TOOLTIP : NOT_RETAINED_TOOLTIP,
    },
    export: {
      label: exporting ? "Exporting…" : "Export this version",
      disabled: exporting || !version.stored,
      title: version.stored ? EXPORT_TOOLTIP : NOT_RETAINED_TOOLTIP,
    },
  };
}

/** The notice after an export; none when the save chooser was cancelled. */
export function exportNotice(result: ExportResult | null): string | null {
  return result === null ? null : `Exported ${formatBytes(result.bytes)} to ${result.destination}`;
}
