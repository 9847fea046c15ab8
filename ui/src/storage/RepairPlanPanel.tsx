import type { RepairPlan } from "../ipc/types";
import { integrityLook } from "./integrityStates";
import { REFUSAL_MEANING, REPAIR_SCOPE_BANNER, REPAIR_SCOPE_LINES, candidateLine, candidateVerdict } from "./repairTexts";

export interface RepairPlanPanelProps {
  plan: RepairPlan;
  repairing: boolean;
  onRepair: () => void;
  /** Drops the plan. */
  onDismiss: () => void;
}

/** What a repair would use, or why there is no safe source. */
export function RepairPlanPanel({ plan, repairing, onRepair, onDismiss }: RepairPlanPanelProps) {
  const chosen = plan.chosen !== null ? plan.candidates[plan.chosen] : undefined;
  if (chosen) {
    return (
      <div class="repair-plan" aria-label="Repair plan">
        <span class="integrity-stamp repair-stamp-available">REPAIR AVAILABLE</span>
        <dl class="integrity-rows">
          <div class="integrity-row">
            <dt>SOURCE</dt>
            <dd>{candidateLine(chosen)}</dd>
          </div>
          <div class="integrity-row">
            <dt>VERIFIED SOURCE</dt>
            <dd>
              {integrityLook("VERIFIED").glyph} {candidateVerdict(chosen)}
            </dd>
          </div>
        </dl>
        <p class="repair-statement">{plan.statement}</p>
        <div class="repair-scope">
          <span class="repair-scope-banner">{REPAIR_SCOPE_BANNER}</span>
          {REPAIR_SCOPE_LINES.map((line) => (
            <span class="repair-scope-line" key={line}>
              {line}
            </span>
          ))}
        </div>
        <div class="repair-actions">
          <button type="button" class="ledger-button ledger-button-strong" disabled={repairing} onClick={onRepair}>
            {repairing ? "Rebuilding…" : "Repair"}
          </button>
          <button type="button" class="ledger-button" disabled={repairing} onClick={onDismiss}>
            Cancel
          </button>
        </div>
      </div>
    );
  }
  return (
    <div class="repair-plan repair-plan-refused" aria-label="Repair plan">
      <span class="integrity-stamp repair-stamp-refused">NO SAFE REPAIR SOURCE</span>
      <p class="repair-statement">{plan.statement}</p>
      <p class="repair-refusal">{REFUSAL_MEANING}</p>
      {plan.candidates.length > 0 && (
        <ul class="repair-candidates">
          {plan.candidates.map((candidate, index) => (
            <li class="repair-candidate" key={index}>
              <span class="repair-candidate-line">{candidateLine(candidate)}</span>
              <span class="repair-candidate-verdict">{candidateVerdict(candidate)}</span>
            </li>
          ))}
        </ul>
      )}
      <button type="button" class="ledger-button" onClick={onDismiss}>
        Close
      </button>
    </div>
  );
}
