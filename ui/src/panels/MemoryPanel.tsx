import { useEffect, useRef, useState } from "preact/hooks";
import { formatBytes, formatCount } from "../format/format";
import {
  applyRetention,
  auditStore,
  collectGarbage,
  forecastCollection,
  getMemoryReport,
  previewRetention,
} from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type {
  GarbageCollectionResult,
  MemoryReport,
  RetentionPolicy,
  RetentionPreview,
  StoreAudit,
} from "../ipc/maintenance";
import {
  anomaliesOf,
  appliedNotice,
  confirmLabel,
  dedupPercent,
  POLICY_CHOICES,
  policyName,
  reclaimedNotice,
  removedCount,
  samePolicy,
} from "./memoryText";
import "./panels.css";
import "./memory.css";

export interface MemoryPanelProps {
  onClose: () => void;
  /** Shows the notice and reloads the selected project's data. */
  onNotice: (text: string) => void;
}

/** A preview with what the sweep that follows would remove beside it. */
interface ShownPreview {
  preview: RetentionPreview;
  sweepBytes: number | null;
}

function Figure({ label, value, note, tone }: { label: string; value: string; note: string; tone?: string }) {
  return (
    <div class="memory-figure">
      <span class="memory-figure-label">{label}</span>
      <span class={tone ? `memory-figure-value ${tone}` : "memory-figure-value"}>{value}</span>
      <span class="memory-figure-note">{note}</span>
    </div>
  );
}

function Cell({ label, value }: { label: string; value: string }) {
  return (
    <div class="memory-cell">
      <span class="memory-cell-label">{label}</span>
      <span class="memory-cell-value">{value}</span>
    </div>
  );
}

/** What the archive costs on disk, its inconsistencies, retention and reclaiming. */
export function MemoryPanel({ onClose, onNotice }: MemoryPanelProps) {
  const [report, setReport] = useState<MemoryReport | null>(null);
  const [audit, setAudit] = useState<StoreAudit | null>(null);
  const [chosen, setChosen] = useState<RetentionPolicy | null>(null);
  const [shown, setShown] = useState<ShownPreview | null>(null);
  const [collection, setCollection] = useState<GarbageCollectionResult | null>(null);
  const [working, setWorking] = useState(false);
  const mounted = useRef(true);
  const choiceSerial = useRef(0);

  const load = async () => {
    try {
      const [nextReport, nextAudit] = await Promise.all([getMemoryReport(), auditStore()]);
      if (!mounted.current) return;
      setReport(nextReport);
      setAudit(nextAudit);
    } catch (reason) {
      if (mounted.current) onNotice(errorMessage(reason));
    }
  };

  useEffect(() => {
    mounted.current = true;
    void load();
    return () => {
      mounted.current = false;
    };
  }, []);

  // Every action sets working for its duration.
  const run = async (action: () => Promise<void>) => {
    setWorking(true);
    try {
      await action();
    } catch (reason) {
      if (mounted.current) onNotice(errorMessage(reason));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const choose = (policy: RetentionPolicy) => {
    const serial = ++choiceSerial.current;
    setChosen(policy);
    setShown(null);
    void run(async () => {
      // The sweep after the release also removes what nothing holds today: shown beside it.
      const [preview, forecast] = await Promise.all([previewRetention(policy), forecastCollection()]);
      if (mounted.current && serial === choiceSerial.current) {
        setShown({ preview, sweepBytes: forecast.reclaimable_bytes });
      }
    });
  };

  const cancel = () => {
    choiceSerial.current += 1;
    setChosen(null);
    setShown(null);
  };

  const apply = (policy: RetentionPolicy) =>
    run(async () => {
      const result = await applyRetention(policy);
      if (!mounted.current) return;
      onNotice(appliedNotice(policy, result.snapshots_released, result.bytes_freed));
      cancel();
      await load();
    });

  const check = () =>
    run(async () => {
      const result = await collectGarbage(true);
      if (mounted.current) setCollection(result);
    });

  const reclaim = () =>
    run(async () => {
      const result = await collectGarbage(false);
      if (!mounted.current) return;
      setCollection(result);
      onNotice(reclaimedNotice(result));
      await load();
    });

  if (!report || !audit) {
    return (
      <aside class="panel side-panel memory-panel" aria-label="KELVORAN memory">
        <header class="side-panel-head">
          <span class="memory-wait">Reading the archive…</span>
          <button type="button" class="btn" onClick={onClose}>
            Close
          </button>
        </header>
      </aside>
    );
  }

  const anomalies = anomaliesOf(report, audit);
  const confirm = shown ? confirmLabel(shown.preview.snapshots_affected) : null;
  const checked = collection?.dry_run === true;
  const dry = collection?.dry_run ?? false;

  return (
    <aside class="panel side-panel memory-panel" aria-label="KELVORAN memory">
      <header class="side-panel-head">
        <span class="memory-title">KELVORAN memory</span>
        <button type="button" class="btn" onClick={onClose}>
          Close
        </button>
      </header>
      <div class="side-panel-body memory-body">
        <section class="memory-figures">
          <Figure
            label="Project history"
            value={formatBytes(report.logical_bytes)}
            note={`${formatCount(report.snapshot_count)} retained versions`}
          />
          <Figure
            label="Unique content"
            value={formatBytes(report.unique_bytes)}
            note={`${formatCount(report.object_count)} distinct objects on disk`}
          />
          <Figure
            label="Deduplicated"
            value={formatBytes(report.deduplicated_bytes)}
            note={`${dedupPercent(report)}% saved by storing identical content once`}
            tone="tone-create"
          />
          <Figure
            label="Reclaimable"
            value={formatBytes(report.reclaimable_bytes)}
            note={report.reclaimable_bytes > 0 ? "content nothing points at any more" : "nothing to reclaim"}
            tone={report.reclaimable_bytes > 0 ? "tone-modify" : undefined}
          />
          <Figure
            label="Index and caches"
            value={formatBytes(report.database_bytes + report.thumbnail_bytes + report.diff_bytes)}
            note="thumbnails and diffs regenerate on demand"
          />
        </section>

        {anomalies.length > 0 && (
          <section class="memory-anomalies">
            {anomalies.map((anomaly) => (
              <p key={anomaly.kind} class={`memory-anomaly anomaly-${anomaly.kind.toLowerCase()}`} data-kind={anomaly.kind}>
                <span class="memory-anomaly-label">
                  {anomaly.glyph} {anomaly.label}
                </span>
                <span class="memory-anomaly-sentence">{anomaly.sentence}</span>
              </p>
            ))}
          </section>
        )}

        <section class="memory-section memory-retention">
          <div class="memory-section-head">
            <span class="memory-section-label">Retention</span>
            <span class="memory-current-policy">{policyName(report.policy)}</span>
          </div>
          <p class="memory-explain">
            Retention releases the <em>bytes</em> of old versions. Events, versions and names are kept for ever, so the
            timeline stays complete, you simply cannot open the content of a released version. The newest version of
            every file is always kept.
          </p>
          <div class="memory-choices" role="group" aria-label="Retention policy">
            {POLICY_CHOICES.map((policy) => {
              const pressed = chosen !== null && samePolicy(chosen, policy);
              const current = chosen === null && samePolicy(report.policy, policy);
              return (
                <button
                  key={policyName(policy)}
                  type="button"
                  class={current ? "memory-choice current" : "memory-choice"}
                  aria-pressed={pressed}
                  disabled={working}
                  onClick={() => choose(policy)}
                >
                  {policyName(policy)}
                </button>
              );
            })}
          </div>
          {chosen !== null && shown && confirm && (
            <div class="memory-confirm">
              <div class="memory-cells">
                <Cell label="Versions released" value={formatCount(shown.preview.snapshots_affected)} />
                <Cell label="Reclaimable" value={formatBytes(shown.preview.bytes_reclaimable)} />
                <Cell label="Kept as current" value={formatCount(shown.preview.protected_as_current)} />
                <Cell label="Shared, kept" value={formatCount(shown.preview.objects_shared_and_kept)} />
                <Cell label="Events removed" value={formatCount(shown.preview.events_removed)} />
                {shown.sweepBytes !== null && (
                  <Cell label="Also removed by the sweep that follows" value={formatBytes(shown.sweepBytes)} />
                )}
              </div>
              <div class="memory-actions">
                <button type="button" class="btn" disabled={working} onClick={cancel}>
                  Cancel
                </button>
                <button
                  type="button"
                  class={confirm.danger ? "btn btn-danger memory-danger" : "btn btn-primary"}
                  disabled={working}
                  onClick={() => void apply(chosen)}
                >
                  {working ? "Applying…" : confirm.text}
                </button>
              </div>
            </div>
          )}
        </section>

        <section class="memory-section memory-reclaim">
          <div class="memory-section-head">
            <span class="memory-section-label">Reclaim space</span>
          </div>
          <p class="memory-explain">
            Removes stored content that no retained version points at, and the residue of any interrupted write. What
            is referenced is established by reading the versions themselves, not by trusting a counter.
          </p>
          {collection && (
            <div class="memory-cells">
              <Cell label={dry ? "Would remove" : "Removed"} value={formatCount(removedCount(collection))} />
              <Cell label={dry ? "Would free" : "Freed"} value={formatBytes(collection.bytes_freed)} />
              {collection.ledger_repaired > 0 && (
                <Cell label="Counters fixed" value={formatCount(collection.ledger_repaired)} />
              )}
              {collection.failures.length > 0 && (
                <Cell label="Could not remove" value={formatCount(collection.failures.length)} />
              )}
            </div>
          )}
          <div class="memory-actions">
            <button type="button" class="btn" disabled={working} onClick={() => void check()}>
              Check
            </button>
            <button
              type="button"
              class="btn btn-danger memory-danger"
              disabled={working || !checked}
              title={checked ? "Delete the content found above" : "Check first, so you can see what would go"}
              onClick={() => void reclaim()}
            >
              {working ? "Working…" : "Reclaim"}
            </button>
          </div>
        </section>

        <p class="memory-data-dir" title={report.data_dir}>
          {report.data_dir}
        </p>
      </div>
    </aside>
  );
}
