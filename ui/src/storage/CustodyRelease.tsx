import { useState } from "preact/hooks";

import { forecastWithdrawal, withdrawCustody } from "../ipc/client";
import type { LedgerEntry, Withdrawable, WithdrawalForecast } from "../ipc/custody";
import { errorMessage } from "../ipc/errors";
import { HOLDER_KINDS, formatBinarySize, formatLedgerCount, shortIdentity } from "./ledgerText";
import { RELEASE_BANNER, releaseLine } from "./repairTexts";

export interface CustodyReleaseProps {
  entry: Pick<LedgerEntry, "content_hash" | "holders">;
  onChanged: () => void;
  onNotice: (text: string) => void;
}

/** "RELEASE CUSTODY": what releasing any one holder would do, and the release itself. */
export function CustodyRelease({ entry, onChanged, onNotice }: CustodyReleaseProps) {
  const [target, setTarget] = useState<Withdrawable | null>(null);
  const [forecast, setForecast] = useState<WithdrawalForecast | null>(null);

  const ask = (next: Withdrawable) => {
    setTarget(next);
    setForecast(null);
    forecastWithdrawal(next).then(
      (answer) => setForecast(answer),
      (reason) => onNotice(errorMessage(reason)), // the target stays set; nothing is shown
    );
  };
  const release = () => {
    if (!target) return;
    withdrawCustody(target).then(
      (result) => {
        onNotice(result.statement);
        setForecast(null);
        setTarget(null);
        onChanged();
      },
      (reason) => onNotice(errorMessage(reason)),
    );
  };
  const cancel = () => {
    setForecast(null);
    setTarget(null);
  };

  return (
    <div class="custody-release" aria-label="Release custody">
      <span class="integrity-field">RELEASE CUSTODY</span>
      <ul class="release-holders">
        {entry.holders.map((holder) => (
          <li class="release-holder" key={`${holder.kind}-${holder.id}`}>
            <span class="release-kind">{HOLDER_KINDS[holder.kind]?.label ?? holder.kind}</span>
            <span class="release-label">{holder.label}</span>
            <button type="button" class="ledger-button" onClick={() => ask({ kind: holder.kind, id: holder.id })}>
              What if this were released?
            </button>
          </li>
        ))}
      </ul>
      {forecast && (
        <div class="release-forecast">
          <span class="forecast-banner">{RELEASE_BANNER}</span>
          <p class="forecast-statement">{forecast.statement}</p>
          <div class="release-figures">
            <Figure term="Remain held" value={formatLedgerCount(forecast.remains_held)} />
            <Figure term="Become exposed" value={formatLedgerCount(forecast.becomes_exposed)} />
            <Figure term="Would become collectible" value={formatBinarySize(forecast.exposed_bytes)} />
          </div>
          <div class="repair-actions">
            <button type="button" class="ledger-button ledger-button-strong" onClick={release}>
              Release this reason
            </button>
            <button type="button" class="ledger-button" onClick={cancel}>
              Cancel
            </button>
          </div>
          <p class="release-line">{releaseLine(shortIdentity(entry.content_hash))}</p>
        </div>
      )}
    </div>
  );
}

function Figure({ term, value }: { term: string; value: string }) {
  return (
    <div class="release-figure">
      <span class="ledger-figure-term">{term}</span>
      <span class="release-figure-value">{value}</span>
    </div>
  );
}
