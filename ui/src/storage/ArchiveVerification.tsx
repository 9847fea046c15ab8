import { useEffect, useReducer, useRef } from "preact/hooks";

import { cancelMemoryWork, verifyIntegrity } from "../ipc/client";
import { onVerifyProgress } from "../ipc/events";
import { formatLedgerCount, formatBinarySize } from "./ledgerText";
import { integrityLook } from "./integrityStates";
import {
  IDLE,
  attentionItems,
  controlLabel,
  failureText,
  headline,
  isActive,
  progressFraction,
  readingSpeed,
  reportOf,
  verificationReducer,
} from "./verification";
import "./integrity.css";

export interface ArchiveVerificationProps {
  /** Opens one content identity in the ledger. */
  onOpen: (contentHash: string) => void;
}

/** "VERIFY THE WHOLE ARCHIVE": reads every stored object in full, follows the pass, states the outcome. */
export function ArchiveVerification({ onOpen }: ArchiveVerificationProps) {
  const [state, dispatch] = useReducer(verificationReducer, IDLE);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let stop: (() => void) | null = null;
    let gone = false;
    onVerifyProgress((payload) => {
      if (mounted.current) dispatch({ type: "progress", done: payload.done, total: payload.total });
    })
      .then((unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined); // without the event the pass still answers; only the bar stays empty
    return () => {
      gone = true;
      mounted.current = false;
      stop?.();
    };
  }, []);

  const start = () => {
    dispatch({ type: "start" });
    verifyIntegrity({ kind: "EVERYTHING" }).then(
      (report) => {
        if (mounted.current) dispatch({ type: "finished", report });
      },
      (reason) => {
        if (mounted.current) dispatch({ type: "failed", message: failureText(reason) });
      },
    );
  };
  const stop = () => {
    dispatch({ type: "cancel" });
    void cancelMemoryWork().catch(() => undefined);
  };

  const active = isActive(state);
  const fraction = progressFraction(state);
  const percent = fraction === null ? null : Math.round(fraction * 100);
  const report = reportOf(state);
  const attention = report ? attentionItems(report) : [];
  const speed = report ? readingSpeed(report) : null;

  return (
    <section class={`archive-verification verification-${state.kind.toLowerCase()}`} aria-label="Verify the whole archive">
      <h2 class="verification-heading">VERIFY THE WHOLE ARCHIVE</h2>
      <p class="verification-intro">
        Reads every stored object in full and checks its SHA-256 against its identity. Changes nothing. On a large
        archive this takes a while.
      </p>
      <div class="verification-control">
        <button
          type="button"
          class="ledger-button"
          disabled={state.kind === "CANCELLING"}
          onClick={active ? stop : start}
        >
          {controlLabel(state)}
        </button>
      </div>
      <p class="verification-headline" role="status" aria-live="polite">
        {headline(state)}
      </p>
      {active && (
        <div
          class="verification-bar"
          role="progressbar"
          aria-label="Verification progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
        >
          <div class="verification-fill" style={{ width: `${percent ?? 0}%` }} />
        </div>
      )}
      {report && (
        <div class="ledger-summary verification-figures">
          <Figure term="Verified" value={formatLedgerCount(report.verified)} />
          {report.corrupt > 0 && (
            <Figure term="Corrupt" value={formatLedgerCount(report.corrupt)} note="bytes that do not match the identity" />
          )}
          {report.missing > 0 && (
            <Figure term="Missing" value={formatLedgerCount(report.missing)} note="record remains, bytes unavailable" />
          )}
          {report.unreadable > 0 && (
            <Figure term="Unreadable" value={formatLedgerCount(report.unreadable)} note="not the same as being wrong" />
          )}
          <Figure term="Bytes hashed" value={formatBinarySize(report.accounting.bytes_hashed)} note={speed ?? undefined} />
        </div>
      )}
      {attention.length > 0 && (
        <ul class="verification-attention" aria-label="Objects that need attention">
          {attention.map((item) => {
            const look = integrityLook(item.integrity);
            return (
              <li class="attention-line" key={item.contentHash}>
                <span class="attention-hash">{item.shortHash}</span>
                <span class={`integrity-stamp ${look.stamp}`}>
                  {look.glyph} {look.label}
                </span>
                <button type="button" class="ledger-button" onClick={() => onOpen(item.contentHash)}>
                  Open in ledger
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function Figure({ term, value, note }: { term: string; value: string; note?: string }) {
  return (
    <div class="ledger-figure">
      <span class="ledger-figure-term">{term}</span>
      <span class="ledger-figure-value">{value}</span>
      {note && <span class="ledger-figure-note">{note}</span>}
    </div>
  );
}
