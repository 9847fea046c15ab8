import { useEffect, useRef, useState } from "preact/hooks";

import { forecastWithdrawal, inspectContent } from "../ipc/client";
import type { LedgerEntry, WithdrawalForecast } from "../ipc/custody";
import { errorMessage } from "../ipc/errors";
import {
  entryDescription,
  formatBinarySize,
  formatLedgerInstant,
  HOLDER_KINDS,
  holderLine,
  holdersByKind,
  LEDGER_TEXTS,
  reasonCount,
  shortIdentity,
  whatIfWithdrawn,
} from "./ledgerText";
import { WithdrawalForecastPanel } from "./WithdrawalForecastPanel";

export interface LedgerEntryRowProps {
  entry: LedgerEntry;
  open: boolean;
  onToggle: () => void;
  onNotice: (text: string) => void;
  /** A change was made from this entry: the ledger is read again. */
  onChanged: () => void;
}

/** One content identity: a row that opens onto its holders and what can be withdrawn. */
export function LedgerEntryRow({ entry, open, onToggle, onNotice, onChanged }: LedgerEntryRowProps) {
  const [inspected, setInspected] = useState<LedgerEntry | null>(null);
  const [forecast, setForecast] = useState<WithdrawalForecast | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    const request = ++generation.current;
    if (!open) {
      setInspected(null);
      setForecast(null);
      return;
    }
    inspectContent(entry.content_hash)
      .then((fresh) => {
        if (request === generation.current) setInspected(fresh);
      })
      .catch((reason) => {
        if (request === generation.current) onNotice(errorMessage(reason));
      });
  }, [open, entry]); // a reloaded ledger brings a new entry, read afresh while open

  const shown = inspected ?? entry;
  const askForecast = (id: string) => {
    const request = generation.current;
    forecastWithdrawal({ kind: "PRESERVATION", id })
      .then((answer) => {
        if (request === generation.current) setForecast(answer);
      })
      .catch((reason) => onNotice(errorMessage(reason)));
  };

  return (
    <li class={`ledger-entry entry-${shown.state.toLowerCase()}`} data-hash={shown.content_hash}>
      <button type="button" class="ledger-entry-toggle" aria-expanded={open} onClick={onToggle}>
        <span class="entry-identity">{shortIdentity(shown.content_hash)}</span>
        <span class="entry-size">{formatBinarySize(shown.size)}</span>
        <span class="entry-reasons">{reasonCount(shown.holders.length)}</span>
        <span class="entry-description">{entryDescription(shown)}</span>
      </button>
      {open && (
        <div class="ledger-entry-detail">
          {shown.holders.length === 0 && <p class="entry-no-holders">{LEDGER_TEXTS.nothingHolds}</p>}
          {holdersByKind(shown.holders).map((group) => (
            <div class="holder-kind" key={group.kind}>
              <span class="holder-kind-label">{HOLDER_KINDS[group.kind].label}</span>
              <p class="holder-kind-meaning">{HOLDER_KINDS[group.kind].meaning}</p>
              <ul class="holder-lines">
                {group.holders.map((holder) => (
                  <li class="holder-line" key={holder.id}>
                    <span class="holder-text">{holderLine(holder)}</span>
                    <span class="holder-at">{formatLedgerInstant(holder.at)}</span>
                  </li>
                ))}
              </ul>
            </div>
          ))}
          {/* The object's integrity, repair and custody release take their place here. */}
          {shown.holders
            .filter((holder) => holder.withdrawable)
            .map((holder) => (
              <button
                type="button"
                class="ledger-button what-if"
                key={`what-if-${holder.id}`}
                onClick={() => askForecast(holder.id)}
              >
                {whatIfWithdrawn(holder.label)}
              </button>
            ))}
          {forecast && (
            <WithdrawalForecastPanel
              key={forecast.target.id}
              forecast={forecast}
              onNotice={onNotice}
              onWithdrawn={() => {
                setForecast(null);
                onChanged();
              }}
            />
          )}
        </div>
      )}
    </li>
  );
}
