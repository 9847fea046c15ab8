import type { ContinuityPath, ContinuityReport, MeasuredEdge, PathRanking } from "../ipc/continuity";
import type { ListedPreservation } from "../ipc/preservation";
import { chainSentence, directionPhrase, isEstablished, stepCount, weakestStep } from "./continuityVocabulary";
import { PreserveRoute } from "./PreserveRoute";
import { relationPhrase } from "./sourcesVocabulary";
import { gradeModifier } from "./vocabulary";

export interface ContinuityRouteProps {
  route: ContinuityPath;
  report: ContinuityReport;
  edges: Map<string, MeasuredEdge>;
  ranking: PathRanking | null;
  focused: boolean;
  open: boolean;
  existing: ListedPreservation[];
  onToggleFocus: () => void;
  onToggleOpen: () => void;
  onPreservationsChanged: () => void;
  onNotice: (text: string) => void;
}

/** One measured route: its claim, its steps with their evidence, and keeping its content. */
export function ContinuityRoute(props: ContinuityRouteProps) {
  const { route, focused, open, ranking } = props;
  const established = isEstablished(route.direction);
  const weakest = route.hops.length > 1 ? weakestStep(route.hops) : null;
  return (
    <article class={focused ? "croute croute--focused" : "croute"} data-route={route.id}>
      <div class="croute__head">
        <span class={`cstamp cstamp--${gradeModifier(route.grade)}`}>{route.grade}</span>
        <span class="croute__steps">{stepCount(route)}</span>
        <span class="croute__direction">
          {established ? "→ " : ""}
          {directionPhrase(route.direction)}
        </span>
        <button type="button" class="croute__show" aria-pressed={focused} onClick={props.onToggleFocus}>
          {focused ? "Unhighlight" : "Show on the map"}
        </button>
      </div>
      <p class="croute__statement">{route.statement}</p>
      <p class="croute__chain">{chainSentence(route.hops.length)}</p>
      {route.relation !== null && <p class="croute__relation mono">{relationPhrase(route.relation)}</p>}
      <button type="button" class="evidence__toggle croute__toggle" aria-expanded={open} onClick={props.onToggleOpen}>
        {open ? "Hide the steps" : `Show all ${route.hops.length} steps and their evidence`}
      </button>
      {open && (
        <ol class="croute__hops">
          {route.hops.map((hop, i) => {
            const edge = props.edges.get(hop.edge_id);
            const setTheGrade = i === weakest;
            return (
              <li key={hop.edge_id} class={setTheGrade ? "chop chop--weakest" : "chop"}>
                <div class="chop__head">
                  <span class={`cstamp cstamp--${gradeModifier(hop.grade)}`}>{hop.grade}</span>
                  {setTheGrade && <span class="chop__weakest">this step set the grade</span>}
                </div>
                <p class="chop__summary">{hop.summary}</p>
                {edge && (
                  <div class="chop__evidence">
                    <p>
                      Examined because: <span>{edge.reduction_reason}</span>
                    </p>
                    <dl class="chop__cascade">
                      {(edge.report?.cascade ?? []).map((row) => (
                        <div key={row.stage} class="chop__stage">
                          <dt>{row.stage}</dt>
                          <dd class="mono">
                            {row.mean_difference === null || row.mean_difference === undefined
                              ? "not measured"
                              : row.mean_difference.toFixed(2)}
                          </dd>
                        </div>
                      ))}
                    </dl>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
      <PreserveRoute
        nodes={route.nodes}
        report={props.report}
        existing={props.existing}
        onChanged={props.onPreservationsChanged}
        onNotice={props.onNotice}
      />
      {ranking && ranking.reasons.length > 0 && (
        <div class="croute__ranking">
          {ranking.reasons.map((reason) => (
            <p key={reason}>{reason}</p>
          ))}
          {ranking.evidence && <p class="croute__evidence">{ranking.evidence}</p>}
        </div>
      )}
    </article>
  );
}
