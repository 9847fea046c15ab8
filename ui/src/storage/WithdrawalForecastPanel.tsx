import { useState } from "preact/hooks";

import { releasePreservation } from "../ipc/client";
import type { WithdrawalForecast } from "../ipc/custody";
import { errorMessage } from "../ipc/errors";
import {
  formatBinarySize,
  formatLedgerCount,
  LEDGER_TEXTS,
  OUTLOOK_ORDER,
  OUTLOOKS,
  prospectLine,
  shortIdentity,
  withdrawLabel,
} from "./ledgerText";

export interface WithdrawalForecastPanelProps {
  forecast: WithdrawalForecast;
  onNotice: (text: string) => void;
  onWithdrawn: () => void;
}

/** What withdrawing one preservation would do, and the two-step withdrawal itself. */
export function WithdrawalForecastPanel({ forecast, onNotice, onWithdrawn }: WithdrawalForecastPanelProps) {
  const [confirming, setConfirming] = useState(false);

  const withdraw = () => {
    releasePreservation(forecast.target.id)
      .then(() => {
        onNotice(LEDGER_TEXTS.withdrawn);
        onWithdrawn();
      })
      .catch((reason) => onNotice(errorMessage(reason)));
  };

  return (
    <div class="forecast-block withdrawal-forecast">
      <span class="forecast-banner">{LEDGER_TEXTS.banner}</span>
      <p class="forecast-statement">{forecast.statement}</p>
      <div class="forecast-figures">
        <Figure term="Remain held" value={formatLedgerCount(forecast.remains_held)} />
        <Figure term="Become exposed" value={formatLedgerCount(forecast.becomes_exposed)} />
        {forecast.already_reclaimable > 0 && (
          <Figure term="Already reclaimable" value={formatLedgerCount(forecast.already_reclaimable)} />
        )}
        {forecast.becomes_exposed > 0 && (
          <Figure term="Would become collectible" value={formatBinarySize(forecast.exposed_bytes)} />
        )}
      </div>
      {OUTLOOK_ORDER.map((outlook) => {
        const prospects = forecast.prospects.filter((p) => p.outlook === outlook);
        if (prospects.length === 0) return null;
        const style = OUTLOOKS[outlook];
        return (
          <div class={`outlook outlook-${outlook.toLowerCase()}`} key={outlook}>
            <span class="outlook-label">
              {style.glyph} {style.label}
            </span>
            <p class="outlook-meaning">{style.meaning}</p>
            <ul class="outlook-prospects">
              {prospects.map((prospect) => (
                <li class="prospect-line" key={prospect.content_hash}>
                  <span class="prospect-identity">{shortIdentity(prospect.content_hash)}</span>{" "}
                  {"→ "}
                  {prospectLine(prospect.remaining_holders)}
                </li>
              ))}
            </ul>
          </div>
        );
      })}
      {!confirming ? (
        <button type="button" class="ledger-button" onClick={() => setConfirming(true)}>
          {LEDGER_TEXTS.withdrawThis}
        </button>
      ) : (
        <div class="withdraw-confirm">
          <p class="withdraw-confirm-text">{LEDGER_TEXTS.confirmWithdraw}</p>
          <button type="button" class="ledger-button ledger-button-strong" onClick={withdraw}>
            {withdrawLabel(forecast.label)}
          </button>
          <button
            type="button"
            class="ledger-button"
            onClick={() => setConfirming(false)}
          >
            {LEDGER_TEXTS.cancel}
          </button>
        </div>
      )}
    </div>
  );
}

function Figure({ term, value }: { term: string; value: string }) {
  return (
    <div class="forecast-figure">
      <span class="forecast-figure-term">{term}</span>
      <span class="forecast-figure-value">{value}</span>
    </div>
  );
}
