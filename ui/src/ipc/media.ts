// URLs of the stored bytes and thumbnails of recorded versions. The base is media_base_url of
// getEngineInfo(); until that has arrived it is "", which gives a path relative to the page's origin.

const IMAGE_EXTENSIONS = new Set(["svg", "png", "jpg", "jpeg", "webp", "gif", "bmp"]);

/** Whether a version with this extension can be shown as an image. */
export function isImageExtension(extension: string | null | undefined): boolean {
  if (!extension) return false;
  return IMAGE_EXTENSIONS.has(extension.toLowerCase());
}

/** "full" is the stored bytes themselves; "card" and "trail" are thumbnails. */
export type MediaVariant = "full" | "card" | "trail";

export function mediaUrl(base: string, snapshotId: string, variant: MediaVariant): string {
  const id = encodeURIComponent(snapshotId);
  return variant === "full" ? `${base}/snapshot/${id}` : `${base}/thumb/${variant}/${id}`;
}
