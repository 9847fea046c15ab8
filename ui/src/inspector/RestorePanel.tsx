import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { formatBytes, formatMoment, shortHash } from "../format/format";
import { applyRestore, planRestore } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import { revealInScroller } from "../shell/reveal";
import type { FileSnapshot, RestoreMode, RestorePlan, RestoreResult } from "../ipc/types";
import {
  CLOSING_ASSURANCE,
  DONE_ASSURANCE,
  NOTHING_TO_WRITE,
  OVERWRITE_WARNING,
  doneLine,
  overText,
  restoreChoices,
  restoreNotice,
  restoreView,
  restoringText,
  verdictOf,
} from "./restore";
import "./restore.css";

export interface RestorePanelProps {
  /** The file's project. */
  projectId: string;
  version: FileSnapshot;
  onClose: () => void;
  onNotice: (text: string) => void;
  onRestored: (result: RestoreResult) => void;
}

/**
 * Plans a restore of one version, shows what it would replace, and writes it in place, as a copy
 * or over a changed file. A restore is only ever applied from the plan on screen, sent back to the
 * engine exactly as it was answered.
 */
export function RestorePanel({ projectId, version, onClose, onNotice, onRestored }: RestorePanelProps) {
  const snapshotId = version.id;
  const [plan, setPlan] = useState<RestorePlan | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<RestoreResult | null>(null);
  const [working, setWorking] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [copyPath, setCopyPath] = useState("");

  // Each plan request starts a new generation; answers of older ones are dropped.
  const generation = useRef(0);

  const makePlan = useCallback(
    (keepError: boolean) => {
      const request = ++generation.current;
      setPlan(null);
      setResult(null);
      if (!keepError) setError(null);
      planRestore(projectId, snapshotId).then(
        (planned) => {
          if (request !== generation.current) return;
          setPlan(planned);
          setCopyPath(planned.suggested_copy_path);
        },
        (failure) => {
          if (request === generation.current) setError(errorMessage(failure));
        },
      );
    },
    [projectId, snapshotId],
  );

  useEffect(() => {
    makePlan(false);
  }, [makePlan]);

  useEffect(() => () => void (generation.current += 1), []);

  const apply = (mode: RestoreMode) => {
    if (plan === null || working) return;
    const request = generation.current;
    setWorking(true);
    setError(null);
    applyRestore(plan, mode, mode === "COPY" ? copyPath : undefined)
      .then(
        (written) => {
          // The disk has changed whatever the panel shows now: tell the user and the inspector.
          onNotice(restoreNotice(mode, written.written_path));
          onRestored(written);
          if (request === generation.current) setResult(written);
        },
        (failure) => {
          if (request !== generation.current) return;
          setError(errorMessage(failure));
          // The disk may have changed since the plan was made: plan again before anything else.
          makePlan(true);
        },
      )
      .finally(() => {
        setWorking(false);
        setConfirming(false);
      });
  };

  const view = restoreView({ result, plan, error });

  // Whatever the panel comes to show (the plan, the outcome, a confirmation) is brought into sight
  // in the inspector's body, or "Restore" would seem to do nothing when the body is scrolled.
  const section = useRef<HTMLElement>(null);
  useEffect(() => revealInScroller(section.current), [view, confirming, error]);
  if (view === "DONE" && result !== null) {
    return (
      <section ref={section} class="restore restore-done" aria-label="Restore">
        <div class="restore-head">
          <span class="label">Restored</span>
          <button type="button" class="btn" disabled={working} onClick={onClose}>
            Close
          </button>
        </div>
        <p class="restore-line">{doneLine(result)}</p>
        <dl class="restore-facts">
          <div class="restore-fact restore-fact-wide">
            <dt class="label">Written to</dt>
            <dd class="mono selectable">{result.written_path}</dd>
          </div>
          <div class="restore-fact">
            <dt class="label">Size</dt>
            <dd class="mono">{formatBytes(result.bytes_written)}</dd>
          </div>
          <div class="restore-fact">
            <dt class="label">Verified</dt>
            <dd class="mono" title={`Re-read from disk after writing: ${result.verified_hash}`}>
              {shortHash(result.verified_hash)}
            </dd>
          </div>
        </dl>
        <p class="restore-assurance">{DONE_ASSURANCE}</p>
      </section>
    );
  }

  if (view !== "PLAN" || plan === null) {
    return (
      <section ref={section} class="restore" aria-label="Restore">
        {view === "FAILED" ? (
          <>
            <div class="restore-head">
              <span class="label">Restore</span>
              <button type="button" class="btn" disabled={working} onClick={onClose}>
                Close
              </button>
            </div>
            <p class="restore-error selectable">{error}</p>
          </>
        ) : (
          <div class="restore-head">
            <span class="label">Reading the file on disk…</span>
          </div>
        )}
        <p class="restore-assurance">{CLOSING_ASSURANCE}</p>
      </section>
    );
  }

  const verdict = verdictOf(plan.conflict);
  const choices = restoreChoices(plan);
  return (
    <section ref={section} class="restore" aria-label="Restore">
      <div class="restore-head">
        <span class="label">Restore this version</span>
        <button type="button" class="btn" disabled={working} onClick={onClose}>
          Cancel
        </button>
      </div>

      <div class="restore-states">
        <div class="restore-state">
          <div class="label">Restoring</div>
          <div class="mono">{formatMoment(plan.snapshot_created_at)}</div>
          <div class="mono restore-dim">{restoringText(plan)}</div>
          {plan.historical_path !== plan.target_path && (
            <div class="mono restore-dim cut-start" title="the name it had then">
              <bdi>as {plan.historical_path}</bdi>
            </div>
          )}
        </div>
        <div class="restore-arrow" aria-hidden="true">
          →
        </div>
        <div class="restore-state">
          <div class="label">Over</div>
          <div class="mono cut-start selectable" title={plan.target_path}>
            <bdi>{plan.target_path}</bdi>
          </div>
          <div class="mono restore-dim">{overText(plan)}</div>
        </div>
      </div>

      <div class={`restore-verdict restore-verdict-${verdict.style}`}>
        <div class="restore-headline">{verdict.headline}</div>
        <p class="restore-detail">{plan.detail}</p>
      </div>

      {error !== null && <p class="restore-error selectable">{error}</p>}

      <div class="restore-choices">
        {choices.inPlace !== null && (
          <button type="button" class="btn btn-primary" disabled={working} onClick={() => apply("IN_PLACE")}>
            {working ? "Restoring…" : choices.inPlace}
          </button>
        )}
        {choices.copy && (
          <div class="restore-copy">
            <label class="label" for="restore-copy-path">
              Restore as a copy
            </label>
            <div class="restore-copy-row">
              <input
                id="restore-copy-path"
                class="field"
                type="text"
                spellcheck={false}
                value={copyPath}
                onInput={(event) => setCopyPath(event.currentTarget.value)}
              />
              <button
                type="button"
                class="btn"
                title="Write beside the original, touching nothing"
                disabled={working || copyPath.trim() === ""}
                onClick={() => apply("COPY")}
              >
                Write copy
              </button>
            </div>
          </div>
        )}
        {choices.overwrite &&
          (confirming ? (
            <div class="restore-confirm">
              <p class="restore-warning">{OVERWRITE_WARNING}</p>
              <div class="restore-confirm-row">
                <button type="button" class="btn" disabled={working} onClick={() => setConfirming(false)}>
                  Cancel
                </button>
                <button type="button" class="btn btn-danger" disabled={working} onClick={() => apply("FORCE")}>
                  {working ? "Overwriting…" : "Overwrite anyway"}
                </button>
              </div>
            </div>
          ) : (
            <button type="button" class="link-button restore-anyway" disabled={working} onClick={() => setConfirming(true)}>
              Replace it anyway…
            </button>
          ))}
        {verdict.style === "impossible" && <p class="restore-nothing">{NOTHING_TO_WRITE}</p>}
      </div>

      <p class="restore-assurance">{CLOSING_ASSURANCE}</p>
    </section>
  );
}
