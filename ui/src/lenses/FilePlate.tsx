import type { FileStateAt } from "../ipc/types";
import { fileNameOf, formatBytes, formatClock, formatMoment } from "../format/format";
import { SnapshotMedia } from "./SnapshotMedia";
import { plateTooltip } from "./stateGroups";

export interface FilePlateProps {
  file: FileStateAt;
  /** The file changed exactly at the state instant. */
  active: boolean;
  selected: boolean;
  onSelect: (file: FileStateAt) => void;
  mediaBase: string;
  reducedMotion: boolean;
}

/** One file as it stood: its version in a 4:3 frame, its name, size, time and hash. */
export function FilePlate({ file, active, selected, onSelect, mediaBase, reducedMotion }: FilePlateProps) {
  const classes = ["plate"];
  if (active) classes.push("plate-active");
  if (selected) classes.push("plate-selected");
  if (!reducedMotion) classes.push("plate-arrive");
  const moment = formatMoment(file.snapshot_created_at);
  return (
    <button
      type="button"
      class={classes.join(" ")}
      title={plateTooltip(file)}
      aria-pressed={selected}
      onClick={() => onSelect(file)}
    >
      <div class="plate-frame">
        <SnapshotMedia
          snapshotId={file.snapshot_id ?? ""}
          extension={file.extension}
          stored={file.stored && file.snapshot_id !== null}
          size={file.size}
          contentHash={file.content_hash}
          mediaBase={mediaBase}
          variant="card"
          reducedMotion={reducedMotion}
          alt={file.path}
        />
      </div>
      <div class="plate-name cut-start">
        <bdi>{fileNameOf(file.path)}</bdi>
      </div>
      <div class="plate-meta mono">
        <span>{formatBytes(file.size)}</span>
        <span class="plate-dot">·</span>
        <span title={`version recorded at ${moment}`}>{formatClock(file.snapshot_created_at, false)}</span>
        <span class="plate-hash" title={file.content_hash}>
          {file.content_hash.slice(0, 6)}
        </span>
      </div>
    </button>
  );
}
