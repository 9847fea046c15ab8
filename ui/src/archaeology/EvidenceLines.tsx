import type { EvidenceLine } from "./types";

export interface EvidenceLinesProps {
  lines: EvidenceLine[];
  /** "measured": a hypothesis's lines under a candidate; "because": a trail stage's reasons. */
  variant: "measured" | "because";
}

/** The measurements a conclusion rests on: label, value and how the value was derived. */
export function EvidenceLines({ lines, variant }: EvidenceLinesProps) {
  return (
    <dl class={`evidence-lines evidence-lines--${variant}`}>
      {lines.map((line, i) => (
        <div class="evidence-lines__line" key={i}>
          <dt class="evidence-lines__label">
            <bdi>{line.label}</bdi>
          </dt>
          <dd class="evidence-lines__value mono">
            <bdi>{line.value}</bdi>
          </dd>
          <dd class="evidence-lines__derivation">
            <bdi>{line.derivation}</bdi>
          </dd>
        </div>
      ))}
    </dl>
  );
}
