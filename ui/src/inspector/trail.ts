// The version trail's arithmetic: which versions become frames, how far each frame sits from the
// active one and how that distance looks, keyboard stepping, scrolling, and the trail's texts.

import { formatBytes, formatClock, formatDay, formatMoment, plural } from "../format/format";
import type { FileSnapshot } from "../ipc/types";

/** The strip never holds more frames than this; longer histories are sampled evenly. */
export const MAX_FRAMES = 24;

/** Deeper frames all look alike: the stack flattens out after six steps. */
export const MAX_DEPTH = 6;

export interface TrailSample<T> {
  frames: T[];
  /** How many versions are not shown as frames. */
  dropped: number;
}

/**
 * Every version when there are at most 24; otherwise frame i (0..23) is version
 * round(i × (n − 1) / 23), so the first and the newest are always among the frames.
 */
export function sampleTrail<T>(versions: readonly T[]): TrailSample<T> {
  const n = versions.length;
  if (n <= MAX_FRAMES) return { frames: [...versions], dropped: 0 };
  const frames: T[] = [];
  for (let i = 0; i < MAX_FRAMES; i += 1) {
    frames.push(versions[Math.round((i * (n - 1)) / (MAX_FRAMES - 1))]);
  }
  return { frames, dropped: n - MAX_FRAMES };
}

/**
 * The frame distances count from: the frame holding the active id, or the newest frame when the
 * active version was sampled out (or is unknown). -1 only for an empty strip.
 */
export function anchorFrame(frames: readonly { id: string }[], activeId: string | null): number {
  const held = activeId === null ? -1 : frames.findIndex((frame) => frame.id === activeId);
  return held >= 0 ? held : frames.length - 1;
}

export interface FrameLook {
  depth: number;
  /** px the plate moves down. */
  dropPx: number;
  scale: number;
  opacity: number;
  saturate: number;
  brightness: number;
  zIndex: number;
}

const round4 = (x: number): number => Math.round(x * 10000) / 10000;

/**
 * How a frame `distance` steps from the anchor looks (negative: before it). Each step of depth
 * moves the plate 2 px down, shrinks it by 3 %, and takes 13 % opacity, 14 % saturation and 6 %
 * brightness; frames after the anchor are dimmer still (0.42 − 0.04 per step). The nearest frame
 * stacks on top.
 */
export function frameLook(distance: number): FrameLook {
  const depth = Math.min(MAX_DEPTH, Math.abs(distance));
  const opacity = distance > 0 ? 0.42 - 0.04 * depth : 1 - 0.13 * depth;
  return {
    depth,
    dropPx: 2 * depth,
    scale: round4(1 - 0.03 * depth),
    opacity: round4(opacity),
    saturate: round4(1 - 0.14 * depth),
    brightness: round4(1 - 0.06 * depth),
    zIndex: 100 - Math.abs(distance),
  };
}

export type TrailKey = "ArrowLeft" | "ArrowRight" | "Home" | "End";

export function isTrailKey(key: string): key is TrailKey {
  return key === "ArrowLeft" || key === "ArrowRight" || key === "Home" || key === "End";
}

/**
 * The frame a key picks, stepping from the anchor: Left and Right the neighbours, Home the first,
 * End the last. Null when there is nothing to move to (an empty strip, or the edge already).
 */
export function keyTarget(key: TrailKey, frameCount: number, anchor: number): number | null {
  if (frameCount === 0) return null;
  const last = frameCount - 1;
  const from = anchor < 0 || anchor > last ? last : anchor;
  let target: number;
  switch (key) {
    case "ArrowLeft":
      target = from - 1;
      break;
    case "ArrowRight":
      target = from + 1;
      break;
    case "Home":
      target = 0;
      break;
    case "End":
      target = last;
      break;
  }
  return target < 0 || target > last ? null : target;
}

/**
 * Where to scroll the strip so a frame lying outside its visible width sits in the centre; null
 * when the frame is already wholly visible. Positions are in the strip's scroll coordinates.
 */
export function centreScroll(
  frameLeft: number,
  frameWidth: number,
  viewLeft: number,
  viewWidth: number,
): number | null {
  const visible = frameLeft >= viewLeft && frameLeft + frameWidth <= viewLeft + viewWidth;
  if (visible) return null;
  return Math.max(0, Math.round(frameLeft + frameWidth / 2 - viewWidth / 2));
}

/** The glyph of a version without a thumbnail: its extension's first four characters. */
export function extensionGlyph(extension: string | null | undefined): string {
  return extension ? extension.slice(0, 4).toUpperCase() : "?";
}

/** "07": the frame number as shown under the plate. */
export function frameNumber(index: number): string {
  return String(index + 1).padStart(2, "0");
}

/** "MAR 04 · 09:12 → MAR 06 · 17:40": the first and the last version's day and clock. */
export function trailSpan(versions: readonly Pick<FileSnapshot, "created_at">[]): string {
  if (versions.length === 0) return "";
  const end = (t: number) => `${formatDay(t)} · ${formatClock(t, false)}`;
  return `${end(versions[0].created_at)} → ${end(versions[versions.length - 1].created_at)}`;
}

export function frameTooltip(
  version: Pick<FileSnapshot, "created_at" | "size" | "content_hash">,
  index: number,
  frameCount: number,
): string {
  return [
    `Version ${index + 1} of ${frameCount}`,
    `recorded ${formatMoment(version.created_at)}`,
    formatBytes(version.size),
    `sha-256 ${version.content_hash}`,
  ].join("\n");
}

/** "100 versions · showing 24, sampled evenly", or just "3 versions" when every one is a frame. */
export function trailFooter(versionCount: number, frameCount: number): string {
  const count = `${versionCount} ${plural(versionCount, "version")}`;
  return frameCount < versionCount ? `${count} · showing ${frameCount}, sampled evenly` : count;
}
