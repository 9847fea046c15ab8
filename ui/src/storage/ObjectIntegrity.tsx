import { useEffect, useRef, useState } from "preact/hooks";

import { getMaintenanceLog, planRepair, repairObject, verifyObject } from "../ipc/client";
import type { LedgerEntry } from "../ipc/custody";
import { errorMessage } from "../ipc/errors";
import type { IntegrityState, MaintenanceLogEntry, RepairPlan, RepairResult } from "../ipc/types";
import { CustodyRelease } from "./CustodyRelease";
import { integrityLook } from "./integrityStates";
import { RepairOutcome } from "./RepairOutcome";
import { RepairPlanPanel } from "./RepairPlanPanel";
import { MAINTENANCE_CAVEAT, maintenanceInstant, maintenanceSentence, offersRepairSearch } from "./repairTexts";
import "./integrity.css";

export interface ObjectIntegrityProps {
  entry: Pick<LedgerEntry, "content_hash" | "integrity" | "holders">;
  /** A change was made here: the ledger is read again. */
  onChanged: () => void;
  onNotice: (text: string) => void;
}

/** "INTEGRITY": the identity's state, re-reading its bytes, repair, its maintenance, custody release. */
export function ObjectIntegrity({ entry, onChanged, onNotice }: ObjectIntegrityProps) {
  const hash = entry.content_hash;
  const [integrity, setIntegrity] = useState<IntegrityState>(entry.integrity as IntegrityState);
  const [verifying, setVerifying] = useState(false);
  const [plan, setPlan] = useState<RepairPlan | null>(null);
  const [result, setResult] = useState<RepairResult | null>(null);
  const [repairing, setRepairing] = useState(false);
  const [maintenance, setMaintenance] = useState<MaintenanceLogEntry[]>([]);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const verify = async () => {
    setVerifying(true);
    try {
      const check = await verifyObject(hash);
      if (!mounted.current) return;
      setIntegrity(check.integrity);
      setPlan(null);
      setResult(null);
      const entries = await getMaintenanceLog(hash);
      if (mounted.current) setMaintenance(entries);
    } catch (reason) {
      if (mounted.current) onNotice(`Could not verify: ${errorMessage(reason)}`);
    } finally {
      if (mounted.current) setVerifying(false);
    }
  };
  const findSource = () => {
    planRepair(hash).then(
      (answer) => {
        if (mounted.current) setPlan(answer);
      },
      (reason) => onNotice(errorMessage(reason)),
    );
  };
  const repair = () => {
    setRepairing(true);
    repairObject(hash)
      .then(
        (answer) => {
          onNotice(answer.statement);
          if (!mounted.current) return;
          setResult(answer);
          setIntegrity(answer.verified_after);
          setPlan(null);
          onChanged();
        },
        (reason) => onNotice(errorMessage(reason)),
      )
      .finally(() => {
        if (mounted.current) setRepairing(false);
      });
  };

  const look = integrityLook(integrity);
  return (
    <div class="object-integrity" aria-label="Integrity">
      <div class="integrity-head">
        <span class="integrity-field">INTEGRITY</span>
        <span class={`integrity-stamp ${look.stamp}`}>
          {look.glyph} {look.label}
        </span>
        <button type="button" class="ledger-button" disabled={verifying} onClick={() => void verify()}>
          {verifying ? "Reading the bytes…" : "Verify these bytes"}
        </button>
      </div>
      <p class="integrity-meaning">{look.meaning}</p>
      {look.state === "CORRUPT" && (
        <dl class="integrity-rows integrity-digests">
          <div class="integrity-row">
            <dt>EXPECTED</dt>
            <dd class="integrity-digest">{String(integrity.expected ?? "")}</dd>
          </div>
          <div class="integrity-row">
            <dt>ACTUAL</dt>
            <dd class="integrity-digest">{String(integrity.actual ?? "")}</dd>
          </div>
        </dl>
      )}
      {offersRepairSearch(integrity) && plan === null && result === null && (
        <button type="button" class="ledger-button" onClick={findSource}>
          Find a repair source
        </button>
      )}
      {plan !== null && result === null && (
        <RepairPlanPanel plan={plan} repairing={repairing} onRepair={repair} onDismiss={() => setPlan(null)} />
      )}
      {result !== null && <RepairOutcome result={result} />}
      {maintenance.length > 0 && (
        <div class="integrity-maintenance">
          <span class="integrity-field">MAINTENANCE</span>
          <p class="maintenance-caveat">{MAINTENANCE_CAVEAT}</p>
          <ul class="maintenance-lines">
            {maintenance.map((item) => (
              <li class="maintenance-line" key={item.id}>
                <span class="maintenance-at">{maintenanceInstant(item.at)}</span> {maintenanceSentence(item)}
              </li>
            ))}
          </ul>
        </div>
      )}
      <CustodyRelease entry={entry} onChanged={onChanged} onNotice={onNotice} />
    </div>
  );
}
