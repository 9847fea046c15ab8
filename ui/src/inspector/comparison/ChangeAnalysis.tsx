import type { ImageAnalysis, MagnitudeBand, SnapshotComparison, TextComparison } from "../../ipc/types";
import {
  addedShare,
  bandTicks,
  commonFacts,
  dimensionsFact,
  elapsedText,
  type Fact,
  IDENTICAL_CONTENT_NOTE,
  lineGaugeWord,
  magnitudeColour,
  regionFill,
  totalLinesText,
} from "./comparison";

/** What changed, summarised: the gauge of the result and the facts both kinds share. */
export function ChangeAnalysis({
  comparison,
  reducedMotion,
}: {
  comparison: SnapshotComparison;
  reducedMotion: boolean;
}) {
  return (
    <section class="change-analysis" aria-label="Change analysis">
      <div class="change-head">
        <span class="label">Change analysis</span>
        <span class="change-elapsed mono" title="Time between the two recordings">
          {elapsedText(comparison.elapsed_ms)}
        </span>
      </div>
      {comparison.identical_content && <p class="change-identical">{IDENTICAL_CONTENT_NOTE}</p>}
      {comparison.unavailable_reason !== null && <p class="change-reason">{comparison.unavailable_reason}</p>}
      {comparison.image && (
        <VisualChangeGauge image={comparison.image} bands={comparison.bands} reducedMotion={reducedMotion} />
      )}
      {comparison.text && <LineChangeGauge text={comparison.text} />}
      <Facts facts={commonFacts(comparison)} />
    </section>
  );
}

function Facts({ facts }: { facts: readonly Fact[] }) {
  return (
    <dl class="inspector-facts change-facts">
      {facts.map((fact) => (
        <div key={fact.label} class="inspector-fact" title={fact.title}>
          <dt class="label">{fact.label}</dt>
          <dd class={fact.tone ? `mono tone-${fact.tone}` : "mono"}>{fact.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function VisualChangeGauge({
  image,
  bands,
  reducedMotion,
}: {
  image: ImageAnalysis;
  bands: readonly MagnitudeBand[];
  reducedMotion: boolean;
}) {
  const score = image.visual_change_score;
  const facts: Fact[] = [
    {
      label: "Frame changed",
      value: `${image.changed_area_percent}%`,
      title: "Share of the frame whose pixels moved beyond the noise floor.",
    },
    {
      label: "Structure",
      value: image.structural_similarity,
      title: `Perceptual hash distance ${image.perceptual_distance} of 64 bits.`,
    },
    {
      label: "Colour",
      value: image.colour_verdict,
      title: `Histogram intersection ${image.colour_intersection}, where 1.0 is an identical distribution.`,
    },
    dimensionsFact(image),
  ];
  return (
    <div class="gauge visual-gauge">
      <div class="gauge-head">
        <span class="label">Visual change</span>
        <span class="gauge-word" style={{ color: magnitudeColour(image.magnitude) }}>
          {image.magnitude}
        </span>
      </div>
      <div class="gauge-bar" role="img" aria-label={`${score} out of 100`}>
        <div class={reducedMotion ? "gauge-fill still" : "gauge-fill"} style={{ width: `${score}%` }} />
        {bandTicks(bands).map((tick) => (
          <span key={tick.at} class="gauge-tick" style={{ left: `${tick.at}%` }} title={tick.title} />
        ))}
      </div>
      <div class="gauge-under">
        <span class="mono">
          {score}
          {" / 100"}
        </span>
        <span class="gauge-derivation">{image.derivation}</span>
      </div>
      <Facts facts={facts} />
      {image.regions.length > 0 && (
        <div class="regions">
          <span class="label">Where it changed</span>
          {image.regions.map((region) => (
            <div key={`${region.row}-${region.column}`} class="region">
              <span class="region-label mono">{region.label}</span>
              <span class="region-bar">
                <span class="region-fill" style={{ width: `${regionFill(region.changed_percent)}%` }} />
              </span>
              <span class="region-figure mono">{`${region.changed_percent}% of that area`}</span>
              <span class="region-figure mono">{`${region.share_of_frame}% of the frame`}</span>
            </div>
          ))}
          <p class="regions-caveat">
            Positions only. KELVORAN measures where pixels moved; it does not know what is in them.
          </p>
        </div>
      )}
    </div>
  );
}

function LineChangeGauge({ text }: { text: TextComparison }) {
  const added = addedShare(text);
  const facts: Fact[] = [
    { label: "Added", value: String(text.lines_added), tone: "grew" },
    { label: "Removed", value: String(text.lines_removed), tone: "shrank" },
    {
      label: "Rewritten",
      value: String(text.lines_replaced),
      title: "A removed line immediately replaced by an inserted one.",
    },
    { label: "Total lines", value: totalLinesText(text) },
  ];
  return (
    <div class="gauge line-gauge">
      <div class="gauge-head">
        <span class="label">Line changes</span>
        <span class="gauge-word mono">{lineGaugeWord(text)}</span>
      </div>
      <div class="gauge-bar split">
        <span class="split-added" style={{ width: `${added}%` }} />
        <span class="split-removed" style={{ width: `${text.lines_added + text.lines_removed === 0 ? 0 : 100 - added}%` }} />
      </div>
      <div class="gauge-under">
        <span class="mono">
          <span class="tone-added">{`+${text.lines_added}`}</span>{" "}
          <span class="tone-removed">{`−${text.lines_removed}`}</span>
        </span>
        <span class="gauge-derivation">Myers line diff over the two recorded versions</span>
      </div>
      <Facts facts={facts} />
    </div>
  );
}
