import { sweepCaveats, sweepCounts } from "./sourcesVocabulary";
import type { SweepStats } from "./types";

export interface SweepSummaryProps {
  sweep: SweepStats;
  note: string | null;
}

/** What the last survey looked at and what it set aside, so an empty result can be read rightly. */
export function SweepSummary({ sweep, note }: SweepSummaryProps) {
  return (
    <section class="sweep-summary">
      <div class="label">What was searched</div>
      <ul class="sweep-summary__roots mono">
        {sweep.roots.map((root, i) => (
          <li key={i}>
            <bdi>{root}</bdi>
          </li>
        ))}
      </ul>
      <dl class="sweep-summary__counts">
        {sweepCounts(sweep).map((count) => (
          <div class="sweep-summary__count" key={count.term}>
            <dt>{count.term}</dt>
            <dd class="mono">{count.value}</dd>
          </div>
        ))}
      </dl>
      {sweepCaveats(sweep, note).map((caveat, i) => (
        <p class="sweep-summary__caveat" key={i}>
          {caveat}
        </p>
      ))}
    </section>
  );
}
