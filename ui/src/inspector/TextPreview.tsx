import { useEffect, useState } from "preact/hooks";
import { formatBytes } from "../format/format";
import { getSnapshotPreview } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { SnapshotPreview } from "../ipc/types";

type PreviewState =
  | { kind: "loading" }
  | { kind: "failed"; message: string }
  | { kind: "loaded"; preview: SnapshotPreview };

/** A stored text version, read through the engine's preview. Always shown as text. */
export function TextPreview({ snapshotId }: { snapshotId: string }) {
  const [state, setState] = useState<PreviewState>({ kind: "loading" });

  useEffect(() => {
    let current = true;
    setState({ kind: "loading" });
    getSnapshotPreview(snapshotId).then(
      (preview) => current && setState({ kind: "loaded", preview }),
      (error) => current && setState({ kind: "failed", message: errorMessage(error) }),
    );
    return () => {
      current = false;
    };
  }, [snapshotId]);

  if (state.kind === "loading") {
    return <div class="text-preview text-preview-note label">Reading…</div>;
  }
  if (state.kind === "failed") {
    return (
      <div class="text-preview text-preview-note">
        <div class="label text-preview-error">Could not read this version</div>
        <div class="mono selectable">{state.message}</div>
      </div>
    );
  }
  const { preview } = state;
  if (preview.kind !== "TEXT" || preview.text === null) {
    return (
      <div class="text-preview text-preview-note">
        <div class="label">{preview.kind === "UNAVAILABLE" ? "Content not retained" : "Not text"}</div>
        <div class="mono">{formatBytes(preview.size)}</div>
      </div>
    );
  }
  return (
    <pre class="text-preview text-preview-text mono selectable">
      {preview.truncated ? `${preview.text}\n\n… truncated` : preview.text}
    </pre>
  );
}
