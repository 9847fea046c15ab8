import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";

import { buildStorageLedger, collectGarbage, forecastCollection } from "../ipc/client";
import type { CollectionForecast, StorageLedger } from "../ipc/custody";
import { errorMessage } from "../ipc/errors";
import { ArchiveVerification } from "./ArchiveVerification";
import { LedgerEntryRow } from "./LedgerEntryRow";
import {
  formatBinarySize,
  formatLedgerCount,
  groupEntries,
  LEDGER_STATES,
  LEDGER_TEXTS,
} from "./ledgerText";
import { RUN_SWEEP, sweptNotice } from "./sweepText";
import "./storage.css";
import "./sweep.css";

export interface StorageLedgerViewProps {
  onNotice: (text: string) => void;
}

/** Every content identity in the store and why each one is still there. */
export function StorageLedgerView({ onNotice }: StorageLedgerViewProps) {
  const [ledger, setLedger] = useState<StorageLedger | null>(null);
  const [loading, setLoading] = useState(false);
  const [openHash, setOpenHash] = useState<string | null>(null);
  const [sweep, setSweep] = useState<CollectionForecast | null>(null);
  const latest = useRef(0);

  const reload = useCallback(() => {
    const request = ++latest.current;
    setLoading(true);
    buildStorageLedger()
      .then((answer) => {
        if (request !== latest.current) return;
        setLedger(answer);
        setSweep(null);
      })
      .catch((reason) => {
        if (request === latest.current) onNotice(LEDGER_TEXTS.readFailed + errorMessage(reason));
      })
      .finally(() => {
        if (request === latest.current) setLoading(false);
      });
  }, [onNotice]);

  useEffect(() => {
    reload();
    return () => {
      latest.current += 1; // answers arriving after unmount are dropped
    };
  }, []);

  const previewSweep = () => {
    forecastCollection()
      .then(setSweep)
      .catch((reason) => onNotice(errorMessage(reason)));
  };

  const openInLedger = (contentHash: string) => {
    setOpenHash(contentHash);
    requestAnimationFrame(() =>
      document.querySelector(`.ledger-entry[data-hash="${CSS.escape(contentHash)}"]`)?.scrollIntoView({ block: "nearest" }),
    );
  };

  const [sweeping, setSweeping] = useState(false);
  const runSweep = () => {
    setSweeping(true);
    collectGarbage(false)
      .then((result) => {
        onNotice(sweptNotice(result));
        reload();
      })
      .catch((reason) => onNotice(errorMessage(reason)))
      .finally(() => setSweeping(false));
  };

  const groups = useMemo(() => (ledger ? groupEntries(ledger.entries) : []), [ledger]);

  if (!ledger) {
    return (
      <main class="storage-ledger">
        <div class="ledger-column">
          <p class="ledger-waiting">{loading ? LEDGER_TEXTS.loading : LEDGER_TEXTS.notLoaded}</p>
        </div>
      </main>
    );
  }

  const { accounting } = ledger;
  return (
    <main class="storage-ledger">
      <div class="ledger-column">
        <header class="ledger-head">
          <h1 class="ledger-heading">{LEDGER_TEXTS.heading}</h1>
          <p class="ledger-intro">{LEDGER_TEXTS.intro}</p>
        </header>

        <section class="ledger-summary" aria-label="Summary">
          <Figure term="Held" value={ledger.held} note={formatBinarySize(ledger.held_bytes)} />
          <Figure term="Reclaimable" value={ledger.reclaimable} note={formatBinarySize(ledger.reclaimable_bytes)} />
          {ledger.missing > 0 && <Figure term="Missing" value={ledger.missing} note="known, bytes not on disk" />}
          {ledger.untracked > 0 && <Figure term="Untracked" value={ledger.untracked} note="bytes with no record" />}
        </section>

        <ArchiveVerification onOpen={openInLedger} />

        <section class="ledger-sweep" aria-label="Sweep">
          <button type="button" class="ledger-button" onClick={previewSweep}>
            {LEDGER_TEXTS.previewSweep}
          </button>
          {sweep && (
            <div class="forecast-block sweep-forecast">
              <span class="forecast-banner">{LEDGER_TEXTS.banner}</span>
              <p class="forecast-statement">{sweep.statement}</p>
              <p class="sweep-free">
                {formatBinarySize(sweep.reclaimable_bytes)} {LEDGER_TEXTS.wouldBecomeFree}
              </p>
              <button type="button" class="ledger-button sweep-run" disabled={sweeping} onClick={runSweep}>
                {RUN_SWEEP}
              </button>
            </div>
          )}
        </section>

        {groups.map((group) => {
          const style = LEDGER_STATES[group.state];
          return (
            <section class={`ledger-group group-${group.state.toLowerCase()}`} key={group.state}>
              <header class="ledger-group-head">
                <span class={`ledger-stamp stamp-${group.state.toLowerCase()}`}>
                  {style.glyph} {style.label}
                </span>
                <span class="ledger-group-count">{formatLedgerCount(group.total)}</span>
              </header>
              <p class="ledger-group-meaning">{style.meaning}</p>
              <ul class="ledger-entries">
                {group.shown.map((entry) => (
                  <LedgerEntryRow
                    key={entry.content_hash}
                    entry={entry}
                    open={openHash === entry.content_hash}
                    onToggle={() => setOpenHash(openHash === entry.content_hash ? null : entry.content_hash)}
                    onNotice={onNotice}
                    onChanged={reload}
                  />
                ))}
              </ul>
              {group.moreLine && <p class="ledger-more">{group.moreLine}</p>}
            </section>
          );
        })}

        <section class="ledger-cost" aria-label="Cost">
          <h2 class="ledger-subheading">{LEDGER_TEXTS.costHeading}</h2>
          <dl class="ledger-cost-rows">
            <CostRow term="Objects examined" value={formatLedgerCount(accounting.objects_examined)} />
            <CostRow
              term="Content identities"
              value={formatLedgerCount(accounting.identities)}
              note="duplicate occurrences collapsed"
            />
            <CostRow term="Holders loaded" value={formatLedgerCount(accounting.holders_loaded)} />
            <CostRow
              term="Queries"
              value={formatLedgerCount(accounting.queries_performed)}
              note="fixed, does not grow with the archive"
            />
            <CostRow term="Took" value={`${formatLedgerCount(accounting.elapsed_ms)} ms`} />
          </dl>
        </section>
      </div>
    </main>
  );
}

function Figure({ term, value, note }: { term: string; value: number; note: string }) {
  return (
    <div class="ledger-figure">
      <span class="ledger-figure-term">{term}</span>
      <span class="ledger-figure-value">{formatLedgerCount(value)}</span>
      <span class="ledger-figure-note">{note}</span>
    </div>
  );
}

function CostRow({ term, value, note }: { term: string; value: string; note?: string }) {
  return (
    <div class="ledger-cost-row">
      <dt>{term}</dt>
      <dd>
        {value}
        {note && <span class="ledger-cost-note">, {note}</span>}
      </dd>
    </div>
  );
}
