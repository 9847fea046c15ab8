import { cascadeFill, cascadeValue, fillWidth } from "./sourcesVocabulary";
import type { Residual } from "./types";

/** One row per cascade stage: how far apart the two images still were after each normalisation. */
export function ReductionCascade({ cascade }: { cascade: Residual[] }) {
  return (
    <div class="cascade">
      <div class="label">How the difference was reduced</div>
      {cascade.map((row, i) => {
        const fill = cascadeFill(row);
        return (
          <div class="cascade__row" key={i}>
            <span class="cascade__stage">{row.stage}</span>
            {fill === null ? (
              <span class="cascade__na">not applicable</span>
            ) : (
              <>
                <span class="cascade__bar">
                  <span class="cascade__fill" style={{ width: fillWidth(fill) }} />
                </span>
                <span class="cascade__value mono">
                  {cascadeValue(row)
                    .split(" · ")
                    .map((part, j) => (
                      <span key={j}>
                        {j > 0 && " · "}
                        <span class="cascade__value-part">{part}</span>
                      </span>
                    ))}
                </span>
              </>
            )}
            <span class="cascade__note">
              <bdi>{row.note}</bdi>
            </span>
          </div>
        );
      })}
    </div>
  );
}
