// Which face a recorded version shows: its image, or one of three placeholders.

import { isImageExtension } from "../ipc/media";
import { formatBytes } from "../format/format";

export type MediaCase = "NOT_RETAINED" | "NOT_AN_IMAGE" | "UNAVAILABLE" | "IMAGE";

/** The first case that applies: content not kept, not an image, failed to load, else the image. */
export function mediaCase(stored: boolean, extension: string | null, failed: boolean): MediaCase {
  if (!stored) return "NOT_RETAINED";
  if (!isImageExtension(extension)) return "NOT_AN_IMAGE";
  if (failed) return "UNAVAILABLE";
  return "IMAGE";
}

export interface Placeholder {
  glyph: string;
  label: string;
  detail: string;
  error: boolean;
}

/** The first four characters of the extension in upper case, or "?". */
export function extensionGlyph(extension: string | null): string {
  return extension ? extension.slice(0, 4).toUpperCase() : "?";
}

export function placeholderFor(kind: Exclude<MediaCase, "IMAGE">, extension: string | null, size: number): Placeholder {
  const glyph = extensionGlyph(extension);
  switch (kind) {
    case "NOT_RETAINED":
      return { glyph, label: "not retained", detail: `${formatBytes(size)} · content was too large to keep`, error: false };
    case "NOT_AN_IMAGE":
      return { glyph, label: extension || "file", detail: formatBytes(size), error: false };
    case "UNAVAILABLE":
      return { glyph, label: "unavailable", detail: "the stored content could not be read", error: true };
  }
}
