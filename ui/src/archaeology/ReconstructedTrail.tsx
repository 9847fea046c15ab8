import { useEffect, useState } from "preact/hooks";

import { EvidenceLines } from "./EvidenceLines";
import { dimensionsText, shownStage, stepFacts, trailKey, type TrailChoice } from "./sourcesVocabulary";
import "./reconstructedTrail.css";
import type { InvestigationTrail } from "./types";
import { gradeModifier } from "./vocabulary";

export interface ReconstructedTrailProps {
  trail: InvestigationTrail;
  reducedMotion: boolean;
  onOpenArtifact: (id: string) => void;
}

/** The states the artifact is reconstructed to have passed through, earliest first, with a scrubber. */
export function ReconstructedTrail({ trail, reducedMotion, onOpenArtifact }: ReconstructedTrailProps) {
  const stages = trail.stages ?? [];
  const key = trailKey(trail.subject_id, stages.length);
  const [choice, setChoice] = useState<TrailChoice | null>(null);
  // Another subject or another number of stages starts again at the last stage, even if this
  // trail comes back later.
  useEffect(() => setChoice(null), [key]);
  if (stages.length === 0) return null;
  const shown = shownStage(choice, key, stages.length);
  const choose = (index: number) => setChoice({ trailKey: key, index });
  const stage = stages[shown];
  const facts = stepFacts(stages, shown);
  return (
    <section class={reducedMotion ? "arch-trail arch-trail--still" : "arch-trail"}>
      <header class="arch-trail__head">
        <div class="label">Reconstructed trail</div>
        <span class={trail.order_is_evidenced ? "arch-trail__badge arch-trail__badge--measured" : "arch-trail__badge"}>
          {trail.order_is_evidenced ? "ORDER MEASURED" : "ORDER NOT ESTABLISHED"}
        </span>
      </header>
      <p class="arch-trail__caveat">{trail.caveat}</p>
      <ol class="arch-trail__stages">
        {stages.map((s, i) => {
          const dims = dimensionsText(s.width, s.height);
          const classes = ["arch-trail__node", `arch-trail__node--${gradeModifier(s.grade)}`];
          if (!s.artifact_id) classes.push("arch-trail__node--fileless");
          if (i === shown) classes.push("arch-trail__node--selected");
          return (
            <li class="arch-trail__step" key={i}>
              {i > 0 && (
                <span class={s.position_is_evidenced ? "arch-trail__link" : "arch-trail__link arch-trail__link--unmeasured"} aria-hidden="true" />
              )}
              <button type="button" class={classes.join(" ")} title={s.detail} aria-pressed={i === shown} onClick={() => choose(i)}>
                <span class={`grade-line grade-line--${gradeModifier(s.grade)} arch-trail__node-line`} />
                <span class="arch-trail__node-label">
                  <bdi>{s.label}</bdi>
                </span>
                <span class={`grade-tag grade-tag--${gradeModifier(s.grade)}`}>{s.grade}</span>
                {dims && <span class="arch-trail__node-size mono">{dims}</span>}
              </button>
            </li>
          );
        })}
      </ol>
      {stages.length > 1 && (
        <div class="arch-trail__scrub">
          <input
            type="range"
            min={0}
            max={stages.length - 1}
            step={1}
            value={shown}
            aria-label="Move through the reconstructed stages"
            onInput={(e) => choose(Number((e.currentTarget as HTMLInputElement).value))}
          />
          <span class="arch-trail__position mono">
            {shown + 1} / {stages.length}
          </span>
        </div>
      )}
      <div class="arch-trail__detail">
        <div class="arch-trail__detail-head">
          <span class={`grade-tag grade-tag--${gradeModifier(stage.grade)}`}>{stage.grade}</span>
          <span class="arch-trail__detail-label">
            <bdi>{stage.label}</bdi>
          </span>
          {stage.artifact_id ? (
            <button type="button" class="arch-action" onClick={() => onOpenArtifact(stage.artifact_id as string)}>
              Open this image
            </button>
          ) : (
            <span class="arch-trail__nofile">no file exists in this state</span>
          )}
        </div>
        <p class="arch-trail__detail-text">
          <bdi>{stage.detail}</bdi>
        </p>
        {facts.length > 0 && (
          <div class="arch-trail__changed">
            <div class="label">What changed here</div>
            <dl class="arch-trail__facts">
              {facts.map((fact) => (
                <div class="arch-trail__fact" key={fact.term}>
                  <dt>{fact.term}</dt>
                  <dd class="mono">{fact.value}</dd>
                </div>
              ))}
            </dl>
          </div>
        )}
        {stage.evidence.length > 0 && (
          <div class="arch-trail__because">
            <div class="label">Because</div>
            <EvidenceLines lines={stage.evidence} variant="because" />
          </div>
        )}
      </div>
    </section>
  );
}
