import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { formatClock } from "../format/format";
import { isImageExtension, mediaUrl } from "../ipc/media";
import type { FileSnapshot } from "../ipc/types";
import {
  anchorFrame,
  centreScroll,
  extensionGlyph,
  frameLook,
  frameNumber,
  frameTooltip,
  isTrailKey,
  keyTarget,
  sampleTrail,
  trailFooter,
  trailSpan,
} from "./trail";
import "./trail.css";

export interface VersionTrailProps {
  /** Oldest first. */
  snapshots: FileSnapshot[];
  activeId: string | null;
  mediaBase: string;
  reducedMotion: boolean;
  onPick: (version: FileSnapshot) => void;
  compareWithId: string | null;
}

/** The file's versions as a strip of at most 24 frames, oldest first, stacked around the active one. */
export function VersionTrail({ snapshots, activeId, mediaBase, reducedMotion, onPick, compareWithId }: VersionTrailProps) {
  const { frames } = useMemo(() => sampleTrail(snapshots), [snapshots]);
  const anchor = anchorFrame(frames, activeId);
  const strip = useRef<HTMLDivElement>(null);

  // The active frame is kept wholly in sight: after a pick, and after a version is added (a
  // restore) or the strip is laid out anew. Positions are measured against the strip itself, in
  // its scroll coordinates (a frame's offsetLeft counts from whichever ancestor is positioned).
  useLayoutEffect(() => {
    const view = strip.current;
    const frame = view?.querySelector<HTMLElement>(".trail-frame.active");
    if (!view || !frame) return;
    const frameLeft = frame.getBoundingClientRect().left - view.getBoundingClientRect().left - view.clientLeft + view.scrollLeft;
    const left = centreScroll(frameLeft, frame.offsetWidth, view.scrollLeft, view.clientWidth);
    if (left !== null) view.scrollTo({ left, behavior: reducedMotion ? "auto" : "smooth" });
  }, [activeId, frames, reducedMotion]);

  if (snapshots.length === 0) {
    return (
      <section class="trail" aria-label="Kelvoran trail">
        <div class="trail-empty">No versions recorded yet</div>
      </section>
    );
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (!isTrailKey(event.key)) return;
    event.preventDefault();
    const target = keyTarget(event.key, frames.length, anchor);
    if (target !== null) onPick(frames[target]);
  };

  return (
    <section class={reducedMotion ? "trail trail-still" : "trail"} aria-label="Kelvoran trail">
      <div class="trail-header">
        <span class="label">Kelvoran trail</span>
        <span class="trail-span mono">{trailSpan(snapshots)}</span>
      </div>
      <div
        class="trail-strip"
        ref={strip}
        role="listbox"
        aria-label="Recorded versions, oldest first"
        aria-orientation="horizontal"
        tabIndex={0}
        onKeyDown={onKeyDown}
      >
        {frames.map((version, index) => (
          <TrailFrame
            key={version.id}
            version={version}
            index={index}
            frameCount={frames.length}
            distance={index - anchor}
            active={version.id === activeId}
            compared={version.id === compareWithId}
            mediaBase={mediaBase}
            onPick={onPick}
          />
        ))}
      </div>
      <div class="trail-footer">
        <span class="mono">{trailFooter(snapshots.length, frames.length)}</span>
        <span class="trail-hint">Click a frame to travel to it</span>
      </div>
    </section>
  );
}

interface TrailFrameProps {
  version: FileSnapshot;
  index: number;
  frameCount: number;
  distance: number;
  active: boolean;
  compared: boolean;
  mediaBase: string;
  onPick: (version: FileSnapshot) => void;
}

function TrailFrame({ version, index, frameCount, distance, active, compared, mediaBase, onPick }: TrailFrameProps) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [version.id, version.content_hash]);

  const look = frameLook(distance);
  const plateStyle = active
    ? undefined
    : {
        transform: `translateY(${look.dropPx}px) scale(${look.scale})`,
        opacity: look.opacity,
        filter: `saturate(${look.saturate}) brightness(${look.brightness})`,
      };
  const showImage = version.stored && isImageExtension(version.extension) && !failed;
  const classes = ["trail-frame", active && "active", compared && "compared"].filter(Boolean).join(" ");

  return (
    <div
      class={classes}
      role="option"
      aria-selected={active}
      title={frameTooltip(version, index, frameCount)}
      style={{ zIndex: look.zIndex }}
      onClick={() => onPick(version)}
    >
      <div class="trail-plate" style={plateStyle}>
        {showImage ? (
          <img
            src={mediaUrl(mediaBase, version.id, "trail")}
            alt=""
            loading="lazy"
            decoding="async"
            draggable={false}
            onError={() => setFailed(true)}
          />
        ) : (
          <span class="trail-glyph mono">{extensionGlyph(version.extension)}</span>
        )}
      </div>
      <div class="trail-caption mono">
        <span class="trail-number">{frameNumber(index)}</span>
        <span>{formatClock(version.created_at, false)}</span>
      </div>
    </div>
  );
}
