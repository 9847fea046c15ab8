import { memo } from "preact/compat";
import { useRef } from "preact/hooks";
import type { FileStateAt } from "../ipc/types";
import { fileNameOf, formatBytes, formatClock, formatMoment } from "../format/format";
import { SnapshotMedia } from "./SnapshotMedia";
import { plateTooltip } from "./stateGroups";

export interface FilePlateProps {
  file: FileStateAt;
  /** The file changed exactly at the state instant. */
  active: boolean;
  selected: boolean;
  /** The file is new in the state just shown: the plate fades in. Read when the plate is built. */
  arriving: boolean;
  onSelect: (file: FileStateAt) => void;
  mediaBase: string;
  reducedMotion: boolean;
}

/**
 * A plate draws only what it is given; two states of the project hold different objects for a
 * file whose version did not change, so plates compare the fields they show. During replay the
 * stage is handed a new state many times a second, and only the plates whose file changed render.
 * `arriving` counts only when the plate is built, so it is not compared.
 */
export function samePlate(a: FilePlateProps, b: FilePlateProps): boolean {
  const f = a.file;
  const g = b.file;
  return (
    a.active === b.active &&
    a.selected === b.selected &&
    a.onSelect === b.onSelect &&
    a.mediaBase === b.mediaBase &&
    a.reducedMotion === b.reducedMotion &&
    (f === g ||
      (f.file_id === g.file_id &&
        f.snapshot_id === g.snapshot_id &&
        f.path === g.path &&
        f.size === g.size &&
        f.content_hash === g.content_hash &&
        f.snapshot_created_at === g.snapshot_created_at &&
        f.stored === g.stored &&
        f.extension === g.extension))
  );
}

export const FilePlate = memo(FilePlateView, samePlate);

/** One file as it stood: its version in a 4:3 frame, its name, size, time and hash. */
function FilePlateView({ file, active, selected, arriving, onSelect, mediaBase, reducedMotion }: FilePlateProps) {
  const arrived = useRef(arriving).current;
  const classes = ["plate"];
  if (active) classes.push("plate-active");
  if (selected) classes.push("plate-selected");
  if (arrived && !reducedMotion) classes.push("plate-arrive");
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
