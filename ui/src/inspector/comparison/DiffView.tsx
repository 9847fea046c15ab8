import { useState } from "preact/hooks";
import { formatMoment } from "../../format/format";
import { isImageExtension, mediaUrl } from "../../ipc/media";
import type { DiffHunk, FileSnapshot, SnapshotComparison } from "../../ipc/types";
import {
  diffNote,
  diffViewKind,
  hunkAnchor,
  LAYERS,
  type Layer,
  lineSign,
  lineTone,
  TRUNCATED_NOTE,
  versionLegend,
} from "./comparison";

export interface DiffViewProps {
  comparison: SnapshotComparison;
  before: FileSnapshot;
  after: FileSnapshot;
  mediaBase: string;
  reducedMotion: boolean;
}

/** The visual or textual difference of the pair. */
export function DiffView({ comparison, before, after, mediaBase, reducedMotion }: DiffViewProps) {
  const kind = diffViewKind(comparison);
  if (kind === "TEXT" && comparison.text) {
    return <TextDiff hunks={comparison.text.hunks} truncated={comparison.text.truncated} />;
  }
  if (kind === "IMAGE" && comparison.diff_url) {
    return (
      <ImageDiff
        diffUrl={comparison.diff_url}
        before={before}
        after={after}
        mediaBase={mediaBase}
        reducedMotion={reducedMotion}
      />
    );
  }
  return <p class="comparison-centred">{diffNote(comparison)}</p>;
}

function ImageDiff({
  diffUrl,
  before,
  after,
  mediaBase,
  reducedMotion,
}: {
  diffUrl: string;
  before: FileSnapshot;
  after: FileSnapshot;
  mediaBase: string;
  reducedMotion: boolean;
}) {
  const [layer, setLayer] = useState<Layer>("DIFFERENCE");
  const [differenceFailed, setDifferenceFailed] = useState(false);

  if (!after.stored || !isImageExtension(after.extension)) {
    return <p class="comparison-centred">This format cannot be rendered</p>;
  }
  const shown = layer === "BEFORE" ? before : layer === "AFTER" ? after : null;
  return (
    <div class="image-diff">
      <div class="image-diff-layers" role="group" aria-label="Comparison mode">
        {LAYERS.map((name) => (
          <button
            key={name}
            type="button"
            class="image-diff-layer-button"
            aria-pressed={layer === name ? "true" : "false"}
            onClick={() => setLayer(name)}
          >
            {name}
          </button>
        ))}
      </div>
      <div class={reducedMotion ? "image-diff-stage still" : "image-diff-stage"}>
        <div class={layer === "BEFORE" ? "image-diff-layer visible" : "image-diff-layer"} data-layer="BEFORE">
          <img src={mediaUrl(mediaBase, before.id, "full")} alt={`version recorded ${formatMoment(before.created_at)}`} />
        </div>
        <div class={layer === "AFTER" ? "image-diff-layer visible" : "image-diff-layer"} data-layer="AFTER">
          <img src={mediaUrl(mediaBase, after.id, "full")} alt={`version recorded ${formatMoment(after.created_at)}`} />
        </div>
        <div class={layer === "DIFFERENCE" ? "image-diff-layer visible" : "image-diff-layer"} data-layer="DIFFERENCE">
          {differenceFailed ? (
            <p class="comparison-error">The difference could not be rendered</p>
          ) : (
            <img
              src={diffUrl}
              alt="rendered difference between the two versions"
              onError={() => setDifferenceFailed(true)}
            />
          )}
        </div>
      </div>
      <div class="image-diff-legend">
        {shown ? (
          <span class="mono">{versionLegend(shown)}</span>
        ) : (
          <>
            <span class="image-diff-swatch changed" /> changed
            <span class="image-diff-swatch unchanged" /> unchanged
            <span class="image-diff-caption">Brightness follows how far each pixel moved</span>
          </>
        )}
      </div>
    </div>
  );
}

function TextDiff({ hunks, truncated }: { hunks: readonly DiffHunk[]; truncated: boolean }) {
  if (hunks.length === 0) return <p class="comparison-centred">These two versions are identical</p>;
  return (
    <div class="text-diff">
      <div class="text-diff-box mono">
        {hunks.map((hunk, h) => (
          <section key={h} class="text-diff-hunk">
            <div class="text-diff-anchor">{hunkAnchor(hunk)}</div>
            {hunk.lines.map((line, l) => (
              <div key={l} class={`text-diff-line ${lineTone(line)}`}>
                <span class="text-diff-number">{line.before_line ?? ""}</span>
                <span class="text-diff-number">{line.after_line ?? ""}</span>
                <span class="text-diff-sign">{lineSign(line)}</span>
                <span class="text-diff-text selectable">{line.text === "" ? " " : line.text}</span>
              </div>
            ))}
          </section>
        ))}
      </div>
      {truncated && <p class="comparison-note">{TRUNCATED_NOTE}</p>}
    </div>
  );
}
