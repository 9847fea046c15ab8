import { useState } from "preact/hooks";
import type { MediaVariant } from "../ipc/media";
import { mediaUrl } from "../ipc/media";
import { mediaCase, placeholderFor } from "./mediaCase";
import "./media.css";

export interface SnapshotMediaProps {
  snapshotId: string;
  extension: string | null;
  stored: boolean;
  size: number;
  contentHash: string;
  mediaBase: string;
  variant?: MediaVariant;
  reducedMotion: boolean;
  alt: string;
}

/** One recorded version: its image fitted inside the frame, or a placeholder saying why not. */
export function SnapshotMedia(props: SnapshotMediaProps) {
  const { snapshotId, extension, stored, size, contentHash, mediaBase, reducedMotion, alt } = props;
  const variant = props.variant ?? "card";
  // The flags belong to one version: a new snapshot id or content hash starts both afresh.
  const version = `${snapshotId}:${contentHash}`;
  const [failedVersion, setFailedVersion] = useState<string | null>(null);
  const [loadedVersion, setLoadedVersion] = useState<string | null>(null);
  // The last image that finished loading here: while the next version's image is on its way it
  // stays beneath, so a frame moving through versions (replay, scrubbing) is never empty.
  const [lastShown, setLastShown] = useState<{ version: string; src: string } | null>(null);
  const failed = failedVersion === version;
  const loaded = loadedVersion === version;

  const kind = mediaCase(stored, extension, failed);
  if (kind !== "IMAGE") {
    const p = placeholderFor(kind, extension, size);
    return (
      <div class={p.error ? "media media-placeholder media-error" : "media media-placeholder"} role="img" aria-label={alt}>
        <span class="media-glyph mono">{p.glyph}</span>
        <span class="media-label label">{p.label}</span>
        <span class="media-detail mono">{p.detail}</span>
      </div>
    );
  }
  const classes = ["media-image"];
  if (loaded || reducedMotion) classes.push("media-shown");
  if (!reducedMotion) classes.push("media-fade");
  const src = mediaUrl(mediaBase, snapshotId, variant);
  const beneath = !loaded && lastShown !== null && lastShown.version !== version ? lastShown : null;
  return (
    <div class="media">
      {beneath && (
        <img key={beneath.version} class="media-image media-shown media-beneath" src={beneath.src} alt="" draggable={false} />
      )}
      <img
        key={version}
        class={classes.join(" ")}
        src={src}
        alt={alt}
        loading="lazy"
        decoding="async"
        draggable={false}
        onLoad={() => {
          setLoadedVersion(version);
          setLastShown({ version, src });
        }}
        onError={() => setFailedVersion(version)}
      />
    </div>
  );
}
