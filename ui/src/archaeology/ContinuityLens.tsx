import { useEffect, useMemo, useReducer, useRef, useState } from "preact/hooks";

import { formatLocalCount, formatLocalInstant } from "../format/format";
import { cancelContinuity, listPreservations, traceContinuity } from "../ipc/client";
import type { ContentNode, ContinuityReport } from "../ipc/continuity";
import { errorMessage } from "../ipc/errors";
import { onContinuityProgress } from "../ipc/events";
import type { Occurrence } from "../ipc/memory";
import type { ListedPreservation } from "../ipc/preservation";
import type { MemoryScope } from "../ipc/types";
import type { HistoryTarget } from "../shell/shellState";
import { useEventSubscription } from "../shell/useEventSubscription";
import { ClaimAccount } from "./ClaimAccount";
import "./continuity.css";
import { ContinuityMap } from "./ContinuityMap";
import { ContinuityRoute } from "./ContinuityRoute";
import { continuityReducer, INITIAL_CONTINUITY_STATE } from "./continuityState";
import {
  accountingRows,
  AMBIGUITY_MEANINGS,
  ambiguityStamp,
  destinationGroups,
  nodeDescription,
  preservationsOfRoute,
  progressStatus,
  routesArriveLine,
  traceNotice,
  UNAVAILABLE_REASONS,
} from "./continuityVocabulary";
import { occurrenceLine } from "./memoryVocabulary";

export interface ContinuityLensProps {
  artifactId: string;
  scope: MemoryScope;
  reducedMotion: boolean;
  onNotice: (text: string) => void;
  onEnterHistory: (target: HistoryTarget) => void;
}

const targetOf = (o: Occurrence): HistoryTarget => ({
  projectId: o.project_id,
  fileId: o.file_id,
  snapshotId: o.snapshot_id,
  at: o.recorded_at,
});

/** CONTINUITY: routes of measured resemblance from this image into recorded history. */
export function ContinuityLens({ artifactId, scope, onNotice, onEnterHistory }: ContinuityLensProps) {
  const [state, dispatch] = useReducer(continuityReducer, INITIAL_CONTINUITY_STATE);
  const { report, tracing, progress, focusedRoute, openRoute, accountShown } = state;
  const [preservations, setPreservations] = useState<ListedPreservation[]>([]);
  const mounted = useRef(true);
  // The artifact a trace was started for: an answer for an artifact no longer shown is dropped.
  const current = useRef(artifactId);
  current.current = artifactId;
  const listing = useRef(0);

  const loadPreservations = async () => {
    const asked = ++listing.current;
    let list: ListedPreservation[] = [];
    try {
      list = await listPreservations();
    } catch {
      list = [];
    }
    if (mounted.current && asked === listing.current) setPreservations(list);
  };

  useEffect(() => {
    mounted.current = true;
    void loadPreservations();
    return () => {
      mounted.current = false;
    };
  }, []);
  useEventSubscription(onContinuityProgress, (payload) => dispatch({ type: "progress", progress: payload }), onNotice);

  const shown = useRef(artifactId);
  useEffect(() => {
    if (shown.current === artifactId) return;
    shown.current = artifactId;
    dispatch({ type: "artifactChanged" });
  }, [artifactId]);

  const trace = async () => {
    const tracedFor = artifactId;
    dispatch({ type: "traceStarted" });
    try {
      const traced = await traceContinuity(tracedFor, scope);
      if (!mounted.current || current.current !== tracedFor) return;
      dispatch({ type: "traced", report: traced });
      onNotice(traceNotice(traced.continuity_paths.length));
    } catch (reason) {
      if (mounted.current) onNotice(`The trace stopped: ${errorMessage(reason)}`);
    } finally {
      if (mounted.current) dispatch({ type: "traceEnded" });
    }
  };

  const stop = () => cancelContinuity().catch(() => undefined);
  const enter = (o: Occurrence) => onEnterHistory(targetOf(o));
  const enterNode = (node: ContentNode) => {
    if (node.occurrences.length > 0) enter(node.occurrences[0]);
  };
  const toggleFocus = (route: string) => dispatch({ type: "toggleFocus", route });

  if (report === null) {
    return (
      <div class="continuity">
        <p class="continuity__intro">
          A continuity trace walks outward from this image through relationships KELVORAN can measure, and anchors what
          it finds in recorded history. It searches content KELVORAN has already watched, it does not scan your disk.
        </p>
        <div class="continuity__actions">
          <button type="button" class="continuity__trace" disabled={tracing} onClick={() => void trace()}>
            {tracing ? "Tracing…" : "Trace continuity"}
          </button>
          {tracing && (
            <button type="button" class="arch-action arch-stop" onClick={() => void stop()}>
              Stop
            </button>
          )}
        </div>
        {progress && (
          <p class="continuity__progress mono" role="status">
            {progressStatus(progress)}
          </p>
        )}
      </div>
    );
  }

  return (
    <div class="continuity">
      <p class="continuity__scope">{report.scope_statement}</p>
      {report.anchor && (
        <section class="canchor">
          <span class="canchor__stamp">RECORDED</span>
          <p class="canchor__statement">{report.anchor.statement}</p>
          <ul class="canchor__occurrences">
            {report.anchor.occurrences.map((o) => (
              <li key={o.snapshot_id}>
                <button type="button" class="canchor__moment" onClick={() => enter(o)}>
                  <bdi>{occurrenceLine(o)}</bdi>
                </button>
                <span class="canchor__when">{formatLocalInstant(o.recorded_at)}</span>
              </li>
            ))}
          </ul>
          <button
            type="button"
            class="evidence__toggle canchor__toggle"
            aria-expanded={accountShown}
            onClick={() => dispatch({ type: "toggleAccount" })}
          >
            {accountShown ? "Hide the account" : "Account for this anchor"}
          </button>
          {accountShown && (
            <ClaimAccount claim={{ kind: "ANCHOR", content_hash: report.anchor.content_hash }} onNotice={onNotice} />
          )}
        </section>
      )}
      <ContinuityMap report={report} focusedRoute={focusedRoute} onToggleRoute={toggleFocus} onEnterNode={enterNode} />
      <Routes
        report={report}
        preservations={preservations}
        focusedRoute={focusedRoute}
        openRoute={openRoute}
        onToggleFocus={toggleFocus}
        onToggleOpen={(route) => dispatch({ type: "toggleOpen", route })}
        onPreservationsChanged={() => void loadPreservations()}
        onNotice={onNotice}
      />
      <Unsettled report={report} />
      <Accounting report={report} />
      <div class="continuity__actions">
        <button type="button" class="continuity__trace" disabled={tracing} onClick={() => void trace()}>
          {tracing ? "Tracing…" : "Trace again"}
        </button>
      </div>
    </div>
  );
}

interface RoutesProps {
  report: ContinuityReport;
  preservations: ListedPreservation[];
  focusedRoute: string | null;
  openRoute: string | null;
  onToggleFocus: (id: string) => void;
  onToggleOpen: (id: string) => void;
  onPreservationsChanged: () => void;
  onNotice: (text: string) => void;
}

function Routes(props: RoutesProps) {
  const { report } = props;
  const groups = useMemo(() => destinationGroups(report.continuity_paths), [report]);
  const nodes = useMemo(() => new Map(report.content_nodes.map((n) => [n.content_hash, n])), [report]);
  const edges = useMemo(() => new Map(report.measured_edges.map((e) => [e.id, e])), [report]);
  const ranking = useMemo(() => new Map(report.ranking.map((r) => [r.path_id, r])), [report]);
  if (groups.length === 0) return null;
  return (
    <section class="continuity__routes">
      <h3 class="continuity__heading">Measured routes</h3>
      {groups.map((group) => {
        const node = nodes.get(group.destination);
        return (
          <section key={group.destination} class="cgroup">
            <div class="cgroup__head">
              <span class="canchor__stamp">RECORDED</span>
              <span class="cgroup__place">
                <bdi>{node ? nodeDescription(node) : "recorded content"}</bdi>
              </span>
              {node && node.earliest_at !== null && (
                <span class="cgroup__when">{formatLocalInstant(node.earliest_at)}</span>
              )}
            </div>
            {group.paths.length > 1 && <p class="cgroup__several">{routesArriveLine(group.paths.length)}</p>}
            {group.paths.map((route) => (
              <ContinuityRoute
                key={route.id}
                route={route}
                report={report}
                edges={edges}
                ranking={ranking.get(route.id) ?? null}
                focused={props.focusedRoute === route.id}
                open={props.openRoute === route.id}
                existing={preservationsOfRoute(route.nodes, props.preservations)}
                onToggleFocus={() => props.onToggleFocus(route.id)}
                onToggleOpen={() => props.onToggleOpen(route.id)}
                onPreservationsChanged={props.onPreservationsChanged}
                onNotice={props.onNotice}
              />
            ))}
          </section>
        );
      })}
    </section>
  );
}

/** What the trace could not settle, and what was recorded but could not be examined. */
function Unsettled({ report }: { report: ContinuityReport }) {
  return (
    <>
      {report.ambiguities.length > 0 && (
        <section class="continuity__unsettled">
          <h3 class="continuity__heading">What KELVORAN could not settle</h3>
          {report.ambiguities.map((a, i) => (
            <div key={`${a.kind}-${i}`} class="cambiguity">
              <span class="cambiguity__stamp">{ambiguityStamp(a.kind)}</span>
              <p>{a.statement}</p>
              <p class="continuity__faint">{AMBIGUITY_MEANINGS[a.kind] ?? ""}</p>
            </div>
          ))}
        </section>
      )}
      {report.unavailable_evidence.length > 0 && (
        <section class="continuity__unavailable">
          <h3 class="continuity__heading">Recorded, but not examinable</h3>
          {report.unavailable_evidence.map((u) => {
            const look = UNAVAILABLE_REASONS[u.reason];
            return (
              <div key={u.content_hash} class="cunavailable">
                <span class={look?.alarm ? "cunavailable__badge cunavailable__badge--alarm" : "cunavailable__badge"}>
                  {look ? `${look.glyph} ${look.label}` : u.reason}
                </span>
                <span class="mono">{u.content_hash.slice(0, 12)}</span>
                <p>{u.statement}</p>
                {look && <p class="continuity__faint">{look.meaning}</p>}
              </div>
            );
          })}
        </section>
      )}
    </>
  );
}

function Accounting({ report }: { report: ContinuityReport }) {
  return (
    <section class="continuity__accounting">
      <h3 class="continuity__heading">What this trace did</h3>
      <dl>
        {accountingRows(report.accounting).map((row) => (
          <div key={row.term} class="caccount">
            <dt>{row.term}</dt>
            <dd>
              <span class="mono">{formatLocalCount(row.value)}</span>
              {row.note && <span class="continuity__faint">, {row.note}</span>}
            </dd>
          </div>
        ))}
      </dl>
      {report.coverage_note && <p class="continuity__coverage">{report.coverage_note}</p>}
    </section>
  );
}
