import { useState } from "preact/hooks";

import { ClaimAccount } from "./ClaimAccount";
import { EvidenceLines } from "./EvidenceLines";
import { ReductionCascade } from "./ReductionCascade";
import {
  collapseRatio,
  collapseText,
  directionPhrase,
  GRADE_BLURBS,
  groupFindings,
  hypothesisMark,
  relationLine,
  shortPath,
} from "./sourcesVocabulary";
import "./sources.css";
import type { SurveyFinding } from "./types";
import { gradeModifier } from "./vocabulary";

export interface SourcesLensProps {
  findings: SurveyFinding[];
  emptyMessage: string;
  onOpenArtifact: (id: string) => void;
  onNotice: (text: string) => void;
}

/** The candidates compared against the artifact, grouped by grade, strongest grade first. */
export function SourcesLens({ findings, emptyMessage, onOpenArtifact, onNotice }: SourcesLensProps) {
  const groups = groupFindings(findings);
  if (groups.length === 0) return <p class="arch-empty">{emptyMessage}</p>;
  return (
    <div class="sources">
      {groups.map((group) => (
        <section key={group.grade} class={`sources__group sources__group--${gradeModifier(group.grade)}`}>
          <header class="sources__group-head">
            <span class={`grade-line grade-line--${gradeModifier(group.grade)} sources__group-line`} />
            <span class={`grade-tag grade-tag--${gradeModifier(group.grade)}`}>{group.grade}</span>
            <span class="sources__blurb">{GRADE_BLURBS[group.grade]}</span>
          </header>
          {group.findings.map((finding) => (
            <SourceCandidate
              key={finding.candidate.id}
              finding={finding}
              onOpenArtifact={onOpenArtifact}
              onNotice={onNotice}
            />
          ))}
        </section>
      ))}
    </div>
  );
}

interface SourceCandidateProps {
  finding: SurveyFinding;
  onOpenArtifact: (id: string) => void;
  /** For what the candidate's own panels report. */
  onNotice: (text: string) => void;
}

/** One candidate: who it is, how it relates to the artifact, its marks, and on request its measurements. */
function SourceCandidate({ finding, onOpenArtifact, onNotice }: SourceCandidateProps) {
  const [measuring, setMeasuring] = useState(false);
  const [accounting, setAccounting] = useState(false);
  const { candidate, report } = finding;
  const ratio = collapseRatio(report.cascade ?? []);
  const modifier = gradeModifier(finding.grade);
  return (
    <article class={`source source--${modifier}`}>
      <header class="source__head">
        <img class="source__thumb" src={candidate.preview_url} alt="" />
        <div class="source__who">
          <button type="button" class="source__name" onClick={() => onOpenArtifact(candidate.id)}>
            <bdi>{candidate.display_name}</bdi>
          </button>
          <div class="source__relation mono">{relationLine(finding.relation)}</div>
          {candidate.source_path && (
            <div class="source__path mono" title={candidate.source_path}>
              <bdi>{shortPath(candidate.source_path)}</bdi>
            </div>
          )}
        </div>
        <div class="source__side">
          {candidate.width !== null && candidate.width !== undefined && (
            <span class="mono">
              {candidate.width} x {candidate.height ?? "?"}
            </span>
          )}
          <span class="source__direction">{directionPhrase(report.direction)}</span>
        </div>
      </header>
      <p class="source__summary">
        <bdi>{finding.summary}</bdi>
      </p>
      <ul class="source__marks">
        {report.hypotheses.map((h) => {
          const mark = hypothesisMark(h);
          return (
            <li key={`${h.kind}|${h.headline}`} class={`source__mark source__mark--${gradeModifier(h.grade)}`} title={h.explanation}>
              <span class={`grade-line grade-line--${gradeModifier(h.grade)} source__mark-line`} />
              <span class={mark.struck ? "source__mark-label source__mark-label--struck" : "source__mark-label"}>
                {mark.label}
                {mark.suffix}
              </span>
              <span class={`grade-tag grade-tag--${gradeModifier(h.grade)}`}>{h.grade}</span>
            </li>
          );
        })}
      </ul>
      {/* The candidate's controls: the claim account's toggle joins this row, its panel follows the row. */}
      <div class="source__controls">
        <button type="button" class="source__toggle" aria-expanded={measuring} onClick={() => setMeasuring(!measuring)}>
          {measuring ? "Hide the measurements" : "Show the measurements"}
        </button>
        {ratio !== null && <span class="source__collapse mono"> {collapseText(ratio)}</span>}
        {finding.relation_id && (
          <button
            type="button"
            class="source__toggle source__account-toggle"
            aria-expanded={accounting}
            onClick={() => setAccounting(!accounting)}
          >
            {accounting ? "Hide the account" : "Account for this claim"}
          </button>
        )}
      </div>
      {accounting && finding.relation_id && (
        <ClaimAccount claim={{ kind: "RELATION", id: finding.relation_id }} onNotice={onNotice} />
      )}
      {measuring && (
        <div class="source__measurements">
          {finding.prefilter_reason && (
            <div class="source__why">
              <div class="label">Why it was examined</div>
              <p>
                <bdi>{finding.prefilter_reason}</bdi>
              </p>
            </div>
          )}
          <ReductionCascade cascade={report.cascade ?? []} />
          {report.hypotheses.map((h) => (
            <div class="source__hypothesis" key={`${h.kind}|${h.headline}`}>
              <div class="source__hypothesis-head">
                <span class={`grade-tag grade-tag--${gradeModifier(h.grade)}`}>{h.grade}</span>
                <span class="source__headline">
                  <bdi>{h.headline}</bdi>
                </span>
              </div>
              <p class="source__explanation">
                <bdi>{h.explanation}</bdi>
              </p>
              {h.evidence.length > 0 && <EvidenceLines lines={h.evidence} variant="measured" />}
            </div>
          ))}
        </div>
      )}
    </article>
  );
}
