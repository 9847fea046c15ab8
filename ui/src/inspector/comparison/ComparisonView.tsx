import { useMemo } from "preact/hooks";
import type { FileSnapshot } from "../../ipc/types";
import { comparisonPartner, orderedPair } from "../versions";
import { ChangeAnalysis } from "./ChangeAnalysis";
import { type ComparisonStore, partnerOptionText } from "./comparison";
import { DiffView } from "./DiffView";
import { useComparisonCache } from "./useComparisonCache";
import "./comparison.css";

export interface ComparisonViewProps {
  snapshots: readonly FileSnapshot[];
  active: FileSnapshot;
  compareWithId: string | null;
  onChoosePartner: (id: string | null) => void;
  store: ComparisonStore;
  mediaBase: string;
  reducedMotion: boolean;
}

/** The "What changed" body of the inspector: the active version measured against its partner. */
export function ComparisonView({
  snapshots,
  active,
  compareWithId,
  onChoosePartner,
  store,
  mediaBase,
  reducedMotion,
}: ComparisonViewProps) {
  // A chosen partner that has since become the active version falls back to the one before it.
  const chosenId = compareWithId === active.id ? null : compareWithId;
  const partner = useMemo(
    () => comparisonPartner(snapshots, active.id, chosenId),
    [snapshots, active.id, chosenId],
  );
  const pair = partner ? orderedPair(active, partner) : null;
  const { comparison, loading, error } = useComparisonCache(store, pair?.before.id ?? null, pair?.after.id ?? null);

  if (!partner || !pair) {
    return (
      <p class="comparison-note">
        This is the first recorded version, so there is nothing before it to compare against.
      </p>
    );
  }
  return (
    <div class="comparison">
      {error !== null && <p class="comparison-error">{error}</p>}
      {loading && !comparison && <p class="comparison-note">Measuring…</p>}
      {comparison && (
        <>
          <div class="comparison-against">
            <label class="label" for="comparison-partner">
              Against
            </label>
            <select
              id="comparison-partner"
              class="comparison-partner mono"
              aria-label="Version to compare against"
              value={partner.id}
              onChange={(e) => onChoosePartner((e.currentTarget as HTMLSelectElement).value)}
            >
              {snapshots.map((s, index) =>
                s.id === active.id ? null : (
                  <option key={s.id} value={s.id}>
                    {partnerOptionText(index, s.created_at)}
                  </option>
                ),
              )}
            </select>
            {chosenId !== null && (
              <button
                type="button"
                class="btn"
                title="Compare against the immediately preceding version again"
                onClick={() => onChoosePartner(null)}
              >
                Previous
              </button>
            )}
          </div>
          <DiffView
            key={`${pair.before.id}|${pair.after.id}`}
            comparison={comparison}
            before={pair.before}
            after={pair.after}
            mediaBase={mediaBase}
            reducedMotion={reducedMotion}
          />
          <ChangeAnalysis comparison={comparison} reducedMotion={reducedMotion} />
        </>
      )}
    </div>
  );
}
