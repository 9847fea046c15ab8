// ClaimAccount: what one claim the interface shows rests on, laid out by the level of evidence.
// Opened inside a candidate of the SOURCES lens (a RELATION claim) and under the anchor of the
// CONTINUITY lens (an ANCHOR claim):  import { ClaimAccount } from "../archaeology/ClaimAccount";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { client } from "../ipc/client";
import type { Claim, ExplanationInput, ProvenanceExplanation } from "../ipc/provenance";
import "./claimAccount.css";
import { createClaimAccountLoad } from "./claimAccountLoad";
import {
  claimIdentity,
  claimKey,
  costLine,
  currencyBox,
  inputHash,
  levelOf,
  levelSections,
  reachText,
  recordInstant,
  reproducibilityBox,
  standingSentence,
  type Box,
  type LevelVocabulary,
} from "./claimAccountText";

export interface ClaimAccountProps {
  claim: Claim;
  onNotice: (text: string) => void;
}

export function ClaimAccount({ claim, onNotice }: ClaimAccountProps) {
  const [explanation, setExplanation] = useState<ProvenanceExplanation | null>(null);
  const [loading, setLoading] = useState(false);
  const notice = useRef(onNotice);
  notice.current = onNotice;
  const load = useMemo(
    () =>
      createClaimAccountLoad(client, {
        loading: setLoading,
        loaded: setExplanation,
        notice: (text) => notice.current(text),
      }),
    [],
  );
  const key = claimKey(claim);
  useEffect(() => load.close, [load]);
  useEffect(() => load.open(claim), [key]);

  if (!explanation) {
    return (
      <section class="claim-account" aria-label="Claim account" aria-busy={loading}>
        <p class="claim-account__waiting">{loading ? "Reading the record…" : "No account of this claim is loaded."}</p>
      </section>
    );
  }
  const level = levelOf(explanation.level);
  const sections = levelSections(explanation);
  return (
    <section class="claim-account" aria-label="Claim account" aria-busy={loading} data-level={explanation.level}>
      <header class="claim-account__head">
        <span class="claim-account__badge" style={{ border: `${level.rule} var(--ink)` }}>
          <span aria-hidden="true">{level.glyph}</span> {level.label}
        </span>
        <span class="claim-account__claim">
          {explanation.claim.kind} · <code class="claim-account__identity"><bdi>{claimIdentity(explanation.claim)}</bdi></code>
        </span>
        {explanation.grade !== null && <span class="claim-account__grade">{explanation.grade}</span>}
      </header>
      <p class="claim-account__headline">
        <bdi>{explanation.headline}</bdi>
      </p>
      <p class="claim-account__meaning">{level.meaning}</p>
      <p class="claim-account__standing">
        <em>{standingSentence(explanation.level, explanation.reproducible)}</em>
      </p>
      {sections.map(({ vocabulary, count }) => (
        <LevelSectionView key={vocabulary.level} vocabulary={vocabulary} count={count} explanation={explanation} />
      ))}
      {explanation.inputs.length > 0 && <InputsSection inputs={explanation.inputs} />}
      <div class="claim-account__boxes">
        <BoxView
          box={reproducibilityBox(explanation.reproducible)}
          kind="reproducibility"
          dashed={explanation.reproducible.state !== "REPRODUCIBLE"}
        />
        <BoxView box={currencyBox(explanation.currency)} kind="currency" dashed={false} />
      </div>
      <p class="claim-account__statement">
        <bdi>{explanation.statement}</bdi>
      </p>
      <p class="claim-account__cost">{costLine(explanation.accounting)}</p>
    </section>
  );
}

function SectionHead({ glyph, label, count, rule }: { glyph: string; label: string; count: number; rule: string }) {
  return (
    <h4 class="claim-account__section-head" style={{ borderBottom: `${rule} var(--line-strong)` }}>
      {glyph && <span aria-hidden="true">{glyph} </span>}
      {label} <span class="claim-account__count">{count}</span>
    </h4>
  );
}

function LevelSectionView({
  vocabulary,
  count,
  explanation,
}: {
  vocabulary: LevelVocabulary;
  count: number;
  explanation: ProvenanceExplanation;
}) {
  return (
    <section class="claim-account__section" data-section={vocabulary.level}>
      <SectionHead glyph={vocabulary.glyph} label={vocabulary.label} count={count} rule={vocabulary.rule} />
      {count === 0 ? (
        <p class="claim-account__none">{vocabulary.empty}</p>
      ) : (
        <ul class="claim-account__lines">
          {vocabulary.level === "RECORD" &&
            explanation.records.map((r, i) => (
              <li key={`r${i}`} class="claim-account__line">
                <span class="claim-account__tag">{r.kind}</span>
                <bdi class="claim-account__text">{r.statement}</bdi>
                <code class="claim-account__mono">
                  <bdi>{r.identity}</bdi>
                </code>
                {r.at !== null && <span class="claim-account__at">{recordInstant(r.at)}</span>}
              </li>
            ))}
          {vocabulary.level === "MEASUREMENT" &&
            explanation.measurements.map((m, i) => (
              <li key={`m${i}`} class="claim-account__line">
                <span class="claim-account__tag">
                  <bdi>{m.name}</bdi>
                </span>
                <code class="claim-account__mono">
                  <bdi>{m.value}</bdi>
                </code>
                <bdi class="claim-account__text">{m.derivation}</bdi>
                <em class="claim-account__over">
                  over <bdi>{m.over}</bdi>
                </em>
              </li>
            ))}
          {vocabulary.level === "DEDUCTION" &&
            explanation.deductions.map((d, i) => (
              <li key={`d${i}`} class="claim-account__line">
                <span class="claim-account__tag">
                  <bdi>{d.rule}</bdi>
                </span>
                <bdi class="claim-account__text">{d.result}</bdi>
                <span class="claim-account__line-grade">{d.grade}</span>
                {d.inputs.length > 0 && (
                  <ul class="claim-account__inputs-of">
                    {d.inputs.map((text, j) => (
                      <li key={j}>
                        <bdi>{text}</bdi>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
        </ul>
      )}
    </section>
  );
}

function InputsSection({ inputs }: { inputs: ExplanationInput[] }) {
  return (
    <section class="claim-account__section" data-section="INPUTS">
      <SectionHead glyph="" label="INPUTS" count={inputs.length} rule="1px dotted" />
      <ul class="claim-account__lines">
        {inputs.map((input, i) => (
          <li key={i} class="claim-account__line claim-account__input">
            <span class="claim-account__tag">
              <bdi>{input.role}</bdi>
            </span>
            <code class="claim-account__mono" title={input.content_hash}>
              <bdi>{inputHash(input)}</bdi>
            </code>
            <span
              class={`claim-account__state${input.integrity.state === "VERIFIED" ? " claim-account__state--verified" : ""}`}
            >
              {input.integrity.state}
            </span>
            <bdi class="claim-account__text">{reachText(input.reachable)}</bdi>
          </li>
        ))}
      </ul>
    </section>
  );
}

function BoxView({ box, kind, dashed }: { box: Box; kind: string; dashed: boolean }) {
  return (
    <div class={`claim-account__box${dashed ? " claim-account__box--dashed" : ""}`} data-box={kind}>
      <span class="claim-account__box-label">{box.label}</span>
      <p class="claim-account__box-text">{box.text}</p>
      {box.lines.map((line, i) => (
        <p key={i} class="claim-account__reason">
          <bdi>{line}</bdi>
        </p>
      ))}
    </div>
  );
}
