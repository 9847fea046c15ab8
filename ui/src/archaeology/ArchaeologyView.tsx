import { useEffect, useMemo, useRef, useState } from "preact/hooks";

import { formatBytes, formatMoment } from "../format/format";
import { archiveArtifact, cancelSurvey, getInvestigation, importArtifact, listArtifacts, selectImage, selectSourceFolders, surveySources } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import { onSurveyProgress } from "../ipc/events";
import type { ArtifactView, MemoryScope, ProjectRecord, SurveyProgress } from "../ipc/types";
import "./archaeology.css";
import type { HistoryTarget } from "../shell/shellState";
import { useEventSubscription } from "../shell/useEventSubscription";
import { ContinuityLens } from "./ContinuityLens";
import { EvidenceLens } from "./EvidenceLens";
import { MemoryRecallLens } from "./MemoryRecallLens";
import { ReconstructedTrail } from "./ReconstructedTrail";
import { SourcesLens } from "./SourcesLens";
import { SweepSummary } from "./SweepSummary";
import { LENSES, type Investigation, type LensName, type SurveyReport, type SweepStats } from "./types";
import { custodyBadge, custodyFact, gradeModifier, progressLine, revealsOf, shelfLine, surveyNotice } from "./vocabulary";

export interface ArchaeologyViewProps {
  reducedMotion: boolean;
  projects: ProjectRecord[];
  onClose: () => void;
  onNotice: (text: string) => void;
  onEnterHistory: (target: HistoryTarget) => void;
}

/** "Image archaeology": the shelf of artifacts, import, survey and the investigation of one image. */
export function ArchaeologyView({ reducedMotion, projects, onClose, onNotice, onEnterHistory }: ArchaeologyViewProps) {
  const [artifacts, setArtifacts] = useState<ArtifactView[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [investigation, setInvestigation] = useState<Investigation | null>(null);
  const [lens, setLens] = useState<LensName>("MEMORY");
  const [busy, setBusy] = useState(false);
  const [surveying, setSurveying] = useState(false);
  const [progress, setProgress] = useState<SurveyProgress | null>(null);
  const [sweep, setSweep] = useState<SweepStats | null>(null);
  const [resultsNote, setResultsNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);

  const loadShelf = async () => {
    try {
      const list = await listArtifacts(60);
      if (mounted.current) setArtifacts(list);
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    }
  };

  useEffect(() => {
    mounted.current = true;
    void loadShelf();
    return () => {
      mounted.current = false;
    };
  }, []);
  useEventSubscription(onSurveyProgress, (payload) => setProgress(payload), onNotice);

  const openArtifact = async (id: string): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      const loaded = (await getInvestigation(id)) as Investigation;
      if (!mounted.current) return false;
      setSelectedId(id);
      setInvestigation(loaded);
      setSweep(null);
      setResultsNote(null);
      return true;
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
      return false;
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const openImage = async () => {
    let path: string | null;
    try {
      path = await selectImage();
    } catch (reason) {
      setError(errorMessage(reason));
      return;
    }
    if (path === null || !mounted.current) return;
    setBusy(true);
    setError(null);
    try {
      const view = await importArtifact(path, false);
      if (!mounted.current) return;
      await loadShelf();
      await openArtifact(view.id);
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const survey = async () => {
    const id = selectedId;
    if (!id) return;
    let roots: string[];
    try {
      roots = await selectSourceFolders();
    } catch (reason) {
      setError(errorMessage(reason));
      return;
    }
    if (roots.length === 0 || !mounted.current) return;
    setSurveying(true);
    setError(null);
    setProgress(null);
    try {
      const report = (await surveySources(id, roots)) as SurveyReport;
      if (!mounted.current) return;
      await openArtifact(id);
      if (!mounted.current) return;
      setSweep(report.sweep);
      setResultsNote(report.results_note);
      onNotice(surveyNotice(roots.length, report.findings.length));
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    } finally {
      if (mounted.current) {
        setSurveying(false);
        setProgress(null);
      }
    }
  };

  const stop = async () => {
    try {
      await cancelSurvey();
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    }
  };

  const keepCopy = async () => {
    if (!selectedId) return;
    try {
      await archiveArtifact(selectedId);
      if (!mounted.current) return;
      await loadShelf();
      await openArtifact(selectedId);
      if (mounted.current) onNotice("A copy of this image is now held in KELVORAN's own storage.");
    } catch (reason) {
      if (mounted.current) setError(errorMessage(reason));
    }
  };

  const line = progressLine(progress);
  return (
    <main class="archaeology">
      <header class="arch-masthead">
        <div>
          <div class="label">Image archaeology</div>
          <h1 class="arch-heading">What the bytes reveal</h1>
        </div>
        <div class="arch-actions">
          <button type="button" class="arch-action" disabled={busy} onClick={openImage}>
            Open an image
          </button>
          <button type="button" class="arch-action" disabled={!selectedId || surveying || busy} onClick={survey}>
            Search folders for its source
          </button>
          {surveying && (
            <button type="button" class="arch-action arch-stop" onClick={stop}>
              Stop
            </button>
          )}
          <button type="button" class="arch-action arch-back" onClick={onClose}>
            Back to history
          </button>
        </div>
      </header>
      {error !== null && (
        <div class="arch-error" role="alert">
          <bdi>{error}</bdi>
        </div>
      )}
      {surveying && (
        <div class="arch-progress">
          <span class="arch-progress-phase">{line.phase}</span>
          <span class="mono">{line.counts}</span>
          {line.current && (
            <span class="arch-progress-current" title={line.current}>
              <bdi>{line.current}</bdi>
            </span>
          )}
          <span class={reducedMotion ? "arch-sweep arch-sweep--still" : "arch-sweep"}>
            <span class="arch-sweep-fill" />
          </span>
        </div>
      )}
      <div class="arch-body">
        <aside class="arch-shelf" aria-label="Artifacts">
          {artifacts.length === 0 ? (
            <p class="arch-shelf-empty">
              Nothing here yet. Open an image KELVORAN has never watched and it will say what it can establish from the
              bytes alone.
            </p>
          ) : (
            artifacts.map((artifact) => (
              <button
                type="button"
                key={artifact.id}
                class={artifact.id === selectedId ? "arch-shelf-item active" : "arch-shelf-item"}
                onClick={() => void openArtifact(artifact.id)}
              >
                <img class="arch-shelf-thumb" src={artifact.preview_url} alt="" />
                <span class="arch-shelf-text">
                  <span class="arch-shelf-name">
                    <bdi>{artifact.display_name}</bdi>
                  </span>
                  <span class="arch-shelf-line">{shelfLine(artifact)}</span>
                  <span class={artifact.custody === "ARCHIVED" ? "arch-badge arch-badge--kept" : "arch-badge"}>
                    {custodyBadge(artifact.custody)}
                  </span>
                </span>
              </button>
            ))
          )}
        </aside>
        <section class="arch-stage">
          {investigation ? (
            <InvestigationStage
              investigation={investigation}
              lens={lens}
              onLens={setLens}
              onKeepCopy={keepCopy}
              sweep={sweep}
              resultsNote={resultsNote}
              projects={projects}
              reducedMotion={reducedMotion}
              onEnterHistory={onEnterHistory}
              onNotice={onNotice}
              onOpenArtifact={(id) => void openArtifact(id)}
            />
          ) : (
            <div class="arch-invitation">
              <h2>KELVORAN can investigate an image it never watched.</h2>
              <p>
                Everything it finds comes from the bytes on this machine, structure, metadata, and arithmetic over
                pixels. There is no model here, and no network. Where the evidence does not support an answer, it will
                say so.
              </p>
            </div>
          )}
        </section>
      </div>
    </main>
  );
}

/** The continuity lens always traces through everything recorded. */
const EVERYTHING: MemoryScope = { kind: "EVERYTHING" };

interface StageProps {
  investigation: Investigation;
  lens: LensName;
  onLens: (lens: LensName) => void;
  onKeepCopy: () => void;
  sweep: SweepStats | null;
  resultsNote: string | null;
  projects: ProjectRecord[];
  reducedMotion: boolean;
  onEnterHistory: (target: HistoryTarget) => void;
  onNotice: (text: string) => void;
  onOpenArtifact: (id: string) => void;
}

function InvestigationStage(props: StageProps) {
  const { investigation, lens, onLens, onKeepCopy, sweep } = props;
  const { artifact, provenance } = investigation;
  const reveals = useMemo(() => revealsOf(investigation.findings), [investigation]);
  return (
    <div class="arch-investigation">
      <section class="arch-artifact">
        <div class="arch-frame">
          <img src={artifact.full_url ?? artifact.preview_url} alt="" />
        </div>
        <div class="arch-identity">
          <div class="label">Artifact</div>
          <h2 class="arch-name">
            <bdi>{artifact.display_name}</bdi>
          </h2>
          <span class={provenance.observed_locally ? "arch-origin arch-origin--watched" : "arch-origin"}>
            {provenance.observed_locally ? "WATCHED LOCALLY" : "UNKNOWN ORIGIN"}
          </span>
          <p class="arch-statement">{provenance.statement}</p>
          <dl class="arch-facts">
            <Fact term="Found" value={formatMoment(artifact.discovered_at)} />
            <Fact term="Size" value={formatBytes(artifact.byte_size)} />
            <Fact term="Custody" value={custodyFact(artifact.custody)} />
            <Fact term="Analysis" value={`version ${investigation.analysis_version}`} />
          </dl>
          {artifact.custody === "ANALYSED" && (
            <button type="button" class="arch-action" onClick={onKeepCopy}>
              Keep a copy of this image
            </button>
          )}
        </div>
      </section>
      {reveals.length > 0 && (
        <section class="reveals">
          <div class="label">What the image reveals</div>
          {reveals.map((row) => (
            <div key={row.label} class={`reveals__item reveals__item--${gradeModifier(row.grade)}`}>
              <span class="reveals__label">{row.label.toUpperCase()}</span>
              <span class="reveals__line" />
              <span class="reveals__grade">{row.grade}</span>
            </div>
          ))}
        </section>
      )}
      <nav class="arch-lenses" aria-label="Lenses">
        {LENSES.map((name) => (
          <button
            type="button"
            key={name}
            class={name === lens ? "arch-lens active" : "arch-lens"}
            aria-pressed={name === lens}
            onClick={() => onLens(name)}
          >
            {name}
          </button>
        ))}
      </nav>
      <div class="arch-lens-body">
        {lens === "MEMORY" ? (
          <MemoryRecallLens
            artifact={artifact}
            projects={props.projects}
            reducedMotion={props.reducedMotion}
            onEnterHistory={props.onEnterHistory}
            onNotice={props.onNotice}
          />
        ) : lens === "CONTINUITY" ? (
          <ContinuityLens
            artifactId={artifact.id}
            scope={EVERYTHING}
            reducedMotion={props.reducedMotion}
            onNotice={props.onNotice}
            onEnterHistory={props.onEnterHistory}
          />
        ) : lens === "EVIDENCE" ? (
          <EvidenceLens
            container={investigation.container}
            fingerprint={investigation.fingerprint}
            byteSize={artifact.byte_size}
          />
        ) : lens === "SOURCES" ? (
          <>
            <SourcesLens
              findings={investigation.findings}
              emptyMessage={
                sweep
                  ? "Nothing in the folders searched connects to this image. That is not proof it came from nowhere, only that nothing KELVORAN was shown matches it."
                  : "Nothing has been compared against this image yet. Choose folders to search and KELVORAN will look for candidates."
              }
              onOpenArtifact={props.onOpenArtifact}
              onNotice={props.onNotice}
            />
            {sweep && <SweepSummary sweep={sweep} note={props.resultsNote} />}
          </>
        ) : lens === "TRAIL" ? (
          <ReconstructedTrail
            trail={investigation.trail}
            reducedMotion={props.reducedMotion}
            onOpenArtifact={props.onOpenArtifact}
          />
        ) : (
          <p class="arch-empty">This reading is not available in this version of KELVORAN yet.</p>
        )}
      </div>
    </div>
  );
}

function Fact({ term, value }: { term: string; value: string }) {
  return (
    <div class="arch-fact">
      <dt class="label">{term}</dt>
      <dd>{value}</dd>
    </div>
  );
}
