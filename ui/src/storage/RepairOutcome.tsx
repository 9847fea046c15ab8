import type { RepairResult } from "../ipc/types";
import { repairAssurances } from "./repairTexts";

/** What a repair did, and the three things it promises about everything else. */
export function RepairOutcome({ result }: { result: RepairResult }) {
  return (
    <div class={`repair-outcome ${result.succeeded ? "repair-outcome-done" : "repair-outcome-failed"}`} aria-label="Repair outcome">
      <span class={`integrity-stamp ${result.succeeded ? "repair-stamp-available" : "repair-stamp-refused"}`}>
        {result.succeeded ? "REPAIRED" : "NOT REPAIRED"}
      </span>
      <p class="repair-statement">{result.statement}</p>
      <ul class="repair-assurances">
        {repairAssurances(result).map((assurance) => (
          <li class={`repair-assurance ${assurance.held ? "held" : "not-held"}`} key={assurance.label}>
            <span class="repair-mark">{assurance.held ? "✓" : "✕"}</span> {assurance.label}
          </li>
        ))}
      </ul>
    </div>
  );
}
