import { useEffect, useRef, useState } from "preact/hooks";

import { formatDay, formatMoment } from "../format/format";
import { auditMemoryIndex, cancelMemoryWork, catchUpMemoryIndex, repairMemoryIndex, searchMemory } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import { onMemoryProgress } from "../ipc/events";
import type { MemoryMatch, MemorySearchReport } from "../ipc/memory";
import type { ArtifactView, IndexAudit, MemoryProgress, MemoryScope, ProjectRecord } from "../ipc/types";
import type { HistoryTarget } from "../shell/shellState";
import { useEventSubscription } from "../shell/useEventSubscription";
import {
  anchorPlaces,
  BASIS_BLURBS,
  cut,
  lineStyle,
  occurrenceLine,
  offsetPhrase,
  reductionRatio,
  searchNotice,
  verdictLine,
} from "./memoryVocabulary";
import { AXIS_LABEL_Y, constellationLabels, instant } from "./constellationLabels";
import "./memory.css";
import { afterCatchUp, answerIsCurrent, type SearchRun, startRun, stopRun } from "./memorySearchRun";
import { gradeModifier } from "./vocabulary";

export interface MemoryRecallLensProps {
  artifact: Pick<ArtifactView, "id" | "display_name" | "preview_url">;
  projects: ProjectRecord[];
  reducedMotion: boolean;
  onEnterHistory: (target: HistoryTarget) => void;
  onNotice: (text: string) => void;
}

const GRADE_ORDER = ["FACT", "INFERRED", "POSSIBLE", "UNKNOWN"];

const targetOf = (match: MemoryMatch): HistoryTarget => ({
  projectId: match.anchor.project_id,
  snapshotId: match.anchor.snapshot_id,
  fileId: match.anchor.file_id,
  at: match.anchor.recorded_at,
});


/** What a search stopped before it began shows: the sentence of a search that was stopped. */
const STOPPED_SEARCH =
  "The search was stopped before it finished. Anything not listed was not ruled out, it was not examined.";

/** MEMORY: has KELVORAN recorded anything that resembles this image? */
export function MemoryRecallLens({ artifact, projects, reducedMotion, onEnterHistory, onNotice }: MemoryRecallLensProps) {
  const [report, setReport] = useState<MemorySearchReport | null>(null);
  const [audit, setAudit] = useState<IndexAudit | null>(null);
  const [searching, setSearching] = useState(false);
  const [repairing, setRepairing] = useState(false);
  /** The last search was stopped before it began, so it has no report. */
  const [stopped, setStopped] = useState(false);
  const [progress, setProgress] = useState<MemoryProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [everything, setEverything] = useState(true);
  const [selected, setSelected] = useState<string[]>([]);
  const [openMatch, setOpenMatch] = useState<string | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const mounted = useRef(true);
  const shownArtifact = useRef(artifact.id);
  shownArtifact.current = artifact.id;
  const run = useRef<SearchRun | null>(null);
  const lensNow = () => ({ mounted: mounted.current, artifactId: shownArtifact.current });

  const loadAudit = async () => {
    try {
      const held = await auditMemoryIndex();
      if (mounted.current) setAudit(held);
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    }
  };

  useEffect(() => {
    mounted.current = true;
    void loadAudit();
    return () => {
      mounted.current = false;
    };
  }, []);
  useEventSubscription(onMemoryProgress, (payload) => setProgress(payload), onNotice);

  useEffect(() => {
    setReport(null);
    setStopped(false);
    setOpenMatch(null);
    setFocused(null);
  }, [artifact.id]);

  /** Catches the index up, then searches, unless the run was stopped or left meanwhile. */
  const searchFor = async (asked: SearchRun, scope: MemoryScope): Promise<void> => {
    await catchUpMemoryIndex();
    const next = afterCatchUp(asked, lensNow());
    if (next === "DROP") return;
    if (next === "STOPPED") {
      setReport(null);
      setStopped(true);
      void loadAudit();
      return;
    }
    const found = await searchMemory(asked.artifactId, scope);
    if (!answerIsCurrent(asked, lensNow())) return;
    setReport(found);
    void loadAudit();
    onNotice(searchNotice(found.matches.length));
  };

  const search = async () => {
    const asked = startRun(artifact.id);
    run.current = asked;
    setSearching(true);
    setStopped(false);
    setError(null);
    setProgress(null);
    const scope: MemoryScope = everything ? { kind: "EVERYTHING" } : { kind: "PROJECTS", projects: selected };
    try {
      await searchFor(asked, scope);
    } catch (reason) {
      if (answerIsCurrent(asked, lensNow())) setError(errorMessage(reason));
    } finally {
      run.current = null;
      if (mounted.current) {
        setSearching(false);
        setProgress(null);
      }
    }
  };

  const stop = () => {
    stopRun(run.current);
    // Raised in any case: it stops the catch-up, or the search, where they stand.
    return cancelMemoryWork().catch((reason) => mounted.current && setError(errorMessage(reason)));
  };

  const repair = async () => {
    setRepairing(true);
    setProgress(null);
    try {
      const result = await repairMemoryIndex(false);
      await loadAudit();
      onNotice(
        `Index repaired: ${result.indexed} indexed, ${result.orphans_removed} stale entries removed. No recorded history was touched.`,
      );
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    } finally {
      if (mounted.current) {
        setRepairing(false);
        setProgress(null);
      }
    }
  };

  const tick = (id: string, on: boolean) =>
    setSelected((held) => (on ? [...held.filter((p) => p !== id), id] : held.filter((p) => p !== id)));
  const enter = (match: MemoryMatch) => onEnterHistory(targetOf(match));
  const repairable = audit !== null && (audit.missing > 0 || audit.orphaned > 0 || audit.stale > 0);

  return (
    <div class="memory">
      <div class="memory__head">
        <div>
          <div class="label">Search the memory</div>
          <p class="memory__blurb">
            Look through everything KELVORAN has already recorded for content related to this image. Nothing on your
            disk is scanned, the corpus is the history it watched.
          </p>
        </div>
        <div class="arch-actions">
          <button
            type="button"
            class="arch-action"
            disabled={searching || (!everything && selected.length === 0)}
            onClick={() => void search()}
          >
            Search recorded memory
          </button>
          {searching && (
            <button type="button" class="arch-action arch-stop" onClick={() => void stop()}>
              Stop
            </button>
          )}
        </div>
      </div>
      <fieldset class="memory__corpus">
        <legend class="label">Corpus</legend>
        <label>
          <input type="radio" name="memory-corpus" checked={everything} onChange={() => setEverything(true)} />
          Everything KELVORAN has recorded
        </label>
        <label>
          <input type="radio" name="memory-corpus" checked={!everything} onChange={() => setEverything(false)} />
          Selected projects
        </label>
        {!everything &&
          (projects.length === 0 ? (
            <p class="memory__faint">No projects are being watched yet.</p>
          ) : (
            <div class="memory__ticks">
              {projects.map((project) => (
                <label key={project.id}>
                  <input
                    type="checkbox"
                    checked={selected.includes(project.id)}
                    onChange={(e) => tick(project.id, (e.currentTarget as HTMLInputElement).checked)}
                  />
                  <bdi>{project.name}</bdi>
                </label>
              ))}
            </div>
          ))}
      </fieldset>
      {audit !== null && (
        <div class="memory__index">
          <span class="label">Visual memory index</span>
          <span class="mono">
            {audit.indexed_current} of {audit.indexable_total} recorded images
          </span>
          <span class="memory__summary">{audit.summary}</span>
          {repairable && (
            <button type="button" class="memory__repair" disabled={repairing} onClick={() => void repair()}>
              Repair the index
            </button>
          )}
        </div>
      )}
      {error !== null && (
        <div class="arch-error" role="alert">
          <bdi>{error}</bdi>
        </div>
      )}
      {(searching || repairing) && (
        <div class="arch-progress">
          <span class="arch-progress-phase">{progress?.phase ?? "STARTING"}</span>
          <span class="mono">
            {progress && progress.total > 0 ? `${progress.done} of ${progress.total}` : "reading the index"}
          </span>
          {progress?.current && <span class="arch-progress-current">{progress.current}</span>}
          <span class={reducedMotion ? "arch-sweep arch-sweep--still" : "arch-sweep"}>
            <span class="arch-sweep-fill" />
          </span>
        </div>
      )}
      {stopped && (
        <section class="memory__result">
          <p class="memory__dig">{STOPPED_SEARCH}</p>
        </section>
      )}
      {report !== null && (
        <MemoryResult
          report={report}
          artifact={artifact}
          reducedMotion={reducedMotion}
          openMatch={openMatch}
          focused={focused}
          onOpen={(hash) => setOpenMatch((held) => (held === hash ? null : hash))}
          onFocus={setFocused}
          onEnter={enter}
        />
      )}
    </div>
  );
}

interface ResultProps {
  report: MemorySearchReport;
  artifact: MemoryRecallLensProps["artifact"];
  reducedMotion: boolean;
  openMatch: string | null;
  focused: string | null;
  onOpen: (hash: string) => void;
  onFocus: (hash: string | null) => void;
  onEnter: (match: MemoryMatch) => void;
}

function MemoryResult(props: ResultProps) {
  const { report } = props;
  return (
    <section class="memory__result">
      <p class="memory__scope">{report.scope_statement}</p>
      {report.matches.length === 0 ? (
        <p class="arch-empty">
          Nothing in the recorded memory searched connects to this image. That is not proof it came from nowhere, only
          that nothing KELVORAN has watched matches it.
        </p>
      ) : (
        <>
          <TemporalConstellation {...props} />
          {GRADE_ORDER.map((grade) => {
            const group = report.matches.filter((m) => m.verdict.grade === grade);
            if (group.length === 0) return null;
            return (
              <section key={grade} class={`memory__group memory__group--${gradeModifier(grade)}`}>
                <div class="memory__group-head">
                  <span class="memory__group-grade">{grade}</span>
                  <span class="memory__faint">{BASIS_BLURBS[group[0].verdict.basis]}</span>
                </div>
                {group.map((match) => (
                  <RecallRecord
                    key={match.content_hash}
                    match={match}
                    statement={report.ranking.find((r) => r.content_hash === match.content_hash)?.statement ?? null}
                    open={props.openMatch === match.content_hash}
                    focused={props.focused === match.content_hash}
                    onToggle={() => props.onOpen(match.content_hash)}
                    onEnter={() => props.onEnter(match)}
                  />
                ))}
              </section>
            );
          })}
        </>
      )}
      <Accounting report={report} />
    </section>
  );
}

interface RecordProps {
  match: MemoryMatch;
  statement: string | null;
  open: boolean;
  focused: boolean;
  onToggle: () => void;
  onEnter: () => void;
}

function RecallRecord({ match, statement, open, focused, onToggle, onEnter }: RecordProps) {
  const { anchor, verdict, context } = match;
  const events = [...context.before, ...(context.at_the_match ? [context.at_the_match] : []), ...context.after];
  const solid = verdict.grade === "FACT" || verdict.grade === "INFERRED";
  return (
    <article class={focused ? "recall recall--focused" : "recall"}>
      <div class="recall__row">
        <span class="recall__stamp">RECORDED</span>
        <button type="button" class="recall__path" onClick={onEnter}>
          <bdi>{anchor.path_at_the_time}</bdi>
        </button>
        <span class="recall__project">
          <bdi>{anchor.project_name}</bdi>
        </span>
        <span class="recall__when">{formatMoment(anchor.recorded_at)}</span>
        {match.occurrence_total > 1 && (
          <span class="recall__shared">{match.occurrence_total} recorded moments share this content</span>
        )}
        {!anchor.content_retained && <span class="recall__released">CONTENT RELEASED</span>}
      </div>
      <div class="recall__inference">
        <span
          class={`recall__grade recall__grade--${gradeModifier(verdict.grade)}${solid ? "" : " recall__grade--dotted"}`}
        >
          {verdict.grade}
        </span>
        <div>
          <div class="recall__verdict">{verdictLine(verdict.basis, verdict.relation)}</div>
          <p>{verdict.summary}</p>
          <p class="memory__faint">{BASIS_BLURBS[verdict.basis]}</p>
          {verdict.unavailable && <p class="recall__unavailable">{verdict.unavailable}</p>}
        </div>
      </div>
      <button type="button" class="evidence__toggle" aria-expanded={open} onClick={onToggle}>
        {open ? "Hide the surrounding history" : "Show the surrounding history"}
      </button>
      {open && (
        <div class="recall__context">
          <p class="recall__caveat">{context.caveat}</p>
          {events.map((event) => (
            <div key={event.event_id} class={event.is_the_match ? "recall__event recall__event--match" : "recall__event"}>
              <span class="recall__mark" />
              <span class="recall__time mono">{instant(event.at)}</span>
              <span class="recall__type">{event.event_type}</span>
              <span class="recall__event-path">
                <bdi>{event.path}</bdi>
              </span>
              <span class="recall__offset">{offsetPhrase(event.offset_ms)}</span>
            </div>
          ))}
          {match.occurrences.length > 1 && (
            <>
              <div class="label">Every recorded moment</div>
              {match.occurrences.map((o) => (
                <div key={o.snapshot_id} class="recall__occurrence">
                  <span class="mono">{formatMoment(o.recorded_at)}</span> <bdi>{occurrenceLine(o)}</bdi>
                </div>
              ))}
              {match.occurrence_total > match.occurrences.length && (
                <p class="recall__caveat">
                  {match.occurrence_total - match.occurrences.length} further recorded moments are not listed.
                </p>
              )}
            </>
          )}
          <div class="label">Why it was examined</div>
          <p>{verdict.reduction_reason}</p>
          {statement && <p>{statement}</p>}
        </div>
      )}
    </article>
  );
}

function TemporalConstellation({ report, artifact, reducedMotion, focused, onFocus, onEnter }: ResultProps) {
  const matches = report.matches;
  const places = anchorPlaces(matches);
  const times = matches.map((m) => m.anchor.recorded_at);
  const earliest = Math.min(...times);
  const latest = Math.max(...times);
  const endLabel = latest - earliest <= 0 ? "ONE MOMENT" : `${formatDay(earliest)}, ${formatDay(latest)}`;
  const hovered = focused === null ? null : matches.find((m) => m.content_hash === focused) ?? null;
  const labels = constellationLabels(matches, places, endLabel);
  const dimmed = (members: number[]) => focused !== null && !members.some((i) => matches[i].content_hash === focused);
  const keyEnter = (event: KeyboardEvent, match: MemoryMatch) => {
    if (event.key === "Enter" || event.key === " ") {
      // The key activates the anchor only; the workspace's own keys (Space plays) never see it.
      event.preventDefault();
      event.stopPropagation();
      onEnter(match);
    }
  };
  return (
    <figure class="constellation" aria-label="Temporal constellation">
      <svg viewBox="0 0 1000 340" class="constellation__svg">
        <defs>
          <linearGradient id="constellation-ground" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stop-color="var(--slate)" stop-opacity="0" />
            <stop offset="1" stop-color="var(--slate)" stop-opacity="0.55" />
          </linearGradient>
        </defs>
        <rect x="0" y="216" width="1000" height="124" fill="url(#constellation-ground)" />
        <line x1="40" y1="250" x2="960" y2="250" stroke="var(--ink-dim)" stroke-width="1.5" />
        <text x="40" y={AXIS_LABEL_Y} class="constellation__axis">
          OBSERVED HISTORY
        </text>
        <text x="960" y={AXIS_LABEL_Y} text-anchor="end" class="constellation__axis">
          {endLabel}
        </text>
        <circle
          cx="500"
          cy="62"
          r="26"
          fill="none"
          stroke="var(--dig)"
          stroke-width="1.5"
          stroke-dasharray="3 4"
          class={reducedMotion ? "constellation__ring" : "constellation__ring constellation__ring--turning"}
        />
        <circle cx="500" cy="62" r="5" fill="var(--dig)" />
        <text x="500" y="24" text-anchor="middle" class="constellation__name">
          {cut(artifact.display_name, 29)}
        </text>
        <text x="500" y="37" text-anchor="middle" class="constellation__not">
          NOT IN THE RECORD
        </text>
        {matches.map((match, i) => {
          const style = lineStyle(match.verdict.grade);
          const x = places[i];
          const dim = focused !== null && focused !== match.content_hash;
          return (
            <path
              key={`link-${match.content_hash}`}
              d={`M 500 88 C 500 156, ${x} 156, ${x} 237`}
              fill="none"
              stroke-linecap="round"
              stroke={`var(--${gradeModifier(match.verdict.grade)})`}
              stroke-dasharray={style.dash ?? undefined}
              stroke-width={style.width}
              opacity={dim ? style.opacity / 4 : style.opacity}
            />
          );
        })}
        {matches.map((match, i) => {
          const x = places[i];
          const several = match.occurrence_total > 1;
          const retained = match.anchor.content_retained;
          return (
            <g
              key={`anchor-${match.content_hash}`}
              class="constellation__anchor"
              role="button"
              tabindex={0}
              aria-label={`${match.anchor.path_at_the_time}, ${formatMoment(match.anchor.recorded_at)}`}
              data-x={x}
              opacity={focused !== null && focused !== match.content_hash ? 0.32 : 1}
              onMouseEnter={() => onFocus(match.content_hash)}
              onMouseLeave={() => onFocus(null)}
              onFocus={() => onFocus(match.content_hash)}
              onBlur={() => onFocus(null)}
              onClick={() => onEnter(match)}
              onKeyDown={(event) => keyEnter(event, match)}
            >
              <rect
                x={x - 7}
                y={243}
                width="14"
                height="14"
                class={retained ? "constellation__square" : "constellation__square constellation__square--hollow"}
              />
              {several && <rect x={x - 3 - 7} y={239 - 7} width="14" height="14" fill="var(--ink-dim)" opacity="0.55" />}
            </g>
          );
        })}
        {labels.map((label) => (
          <g
            key={`label-${matches[label.members[0]].content_hash}`}
            class="constellation__labels"
            opacity={dimmed(label.members) ? 0.32 : 1}
          >
            <text x={label.x} y="228" text-anchor="middle" class="constellation__grade">
              {label.grade}
            </text>
            {label.lines.map((line) => (
              <text key={line.y} x={label.x} y={line.y} text-anchor="middle" class="constellation__label">
                {line.text}
              </text>
            ))}
          </g>
        ))}
      </svg>
      <figcaption class="constellation__caption">
        <img src={artifact.preview_url} alt="" width={46} height={46} />
        <div>
          <p>
            Squares are moments KELVORAN <em>recorded</em>. The ring is the image you are investigating, which it never
            watched. The lines between them are <em>deductions</em> from pixels, drawn solid only where the bytes are
            identical.
          </p>
          <div class="constellation__legend">
            {GRADE_ORDER.map((grade) => {
              const style = lineStyle(grade);
              return (
                <span key={grade}>
                  <svg width="34" height="8">
                    <line
                      x1="0"
                      y1="4"
                      x2="34"
                      y2="4"
                      stroke={`var(--${gradeModifier(grade)})`}
                      stroke-dasharray={style.dash ?? undefined}
                      stroke-width={style.width}
                      opacity={style.opacity}
                    />
                  </svg>
                  {grade}
                  {style.suffix}
                </span>
              );
            })}
          </div>
          {hovered && <p class="constellation__hovered">{occurrenceLine(hovered.anchor)}</p>}
        </div>
      </figcaption>
    </figure>
  );
}

function Accounting({ report }: { report: MemorySearchReport }) {
  const a = report.accounting;
  const ratio = reductionRatio(a.corpus_size, a.cascade_comparisons);
  const rows: [string, string, string | null][] = [
    ["Images in recorded memory", String(a.corpus_size), "distinct content, however many times each was recorded"],
    ["Passed the scalar pass", String(a.scalar_survivors), "hash distances and tone summaries, read straight from the index"],
    ["Passed the fingerprint pass", String(a.signal_survivors), null],
    [
      "Actually compared",
      String(a.cascade_comparisons),
      "the only stage that decodes images, and the only one that may conclude anything",
    ],
  ];
  if (a.unverifiable > 0) rows.push(["Recorded but not testable", String(a.unverifiable), "content whose bytes could not be compared"]);
  rows.push(["Took", `${(a.elapsed_ms / 1000).toFixed(1)}s`, null]);
  return (
    <section class="memory__accounting">
      <div class="label">What the search did</div>
      <dl>
        {rows.map(([term, value, note]) => (
          <div key={term} class="memory__account-row">
            <dt>{term}</dt>
            <dd class="mono">{value}</dd>
            {note && <span class="memory__faint">{note}</span>}
          </div>
        ))}
      </dl>
      {ratio !== null && ratio > 0 && (
        <p>
          {Math.round(ratio * 100)}% of recorded memory never needed decoding, the cheap passes ruled it out first. Those
          passes decide what to look at and never what anything means.
        </p>
      )}
      {report.coverage_note && <p class="memory__dig">{report.coverage_note}</p>}
    </section>
  );
}
