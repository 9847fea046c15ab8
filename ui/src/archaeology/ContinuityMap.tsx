import { useId, useMemo, useState } from "preact/hooks";

import { formatLocalDay, formatLocalInstant } from "../format/format";
import type { ContentNode, ContinuityPath, ContinuityReport } from "../ipc/continuity";
import { activationKeyDown } from "../shell/keyActivation";
import { questionMarks, SUBJECT_LABEL, subjectLabelPlace } from "./continuityMapLabels";
import {
  AXIS_Y,
  ambiguousHashes,
  drawOrder,
  hopCourse,
  hopSegments,
  isEstablished,
  MAP_HEIGHT,
  MAP_WIDTH,
  mapCaption,
  mapLayout,
  mapLineStyle,
  nodeTooltip,
  type Place,
  routeColour,
  routeName,
  routePlaces,
} from "./continuityVocabulary";

export interface ContinuityMapProps {
  report: ContinuityReport;
  /** The route highlighted from its card or by a click on the map. */
  focusedRoute: string | null;
  onToggleRoute: (id: string) => void;
  onEnterNode: (node: ContentNode) => void;
}

/** How far short of its destination's centre the last line stops, so its arrowhead shows beside the square. */
const ARROW_GAP = 11;

/** The content nodes over recorded time, with every measured route drawn between them. */
export function ContinuityMap({ report, focusedRoute, onToggleRoute, onEnterNode }: ContinuityMapProps) {
  // The arrowhead's marker is looked up by id in the whole document: each map names its own.
  const markerId = `continuity-arrow-${useId()}`;
  const [hovered, setHovered] = useState<string | null>(null);
  const layout = useMemo(() => mapLayout(report.content_nodes), [report]);
  const routes = useMemo(() => drawOrder(report.continuity_paths), [report]);
  const ambiguous = useMemo(() => ambiguousHashes(report.ambiguities), [report]);
  const unavailable = useMemo(() => new Set(report.unavailable_evidence.map((u) => u.content_hash)), [report]);
  const marks = useMemo(
    () => questionMarks(report.content_nodes, layout.places, ambiguous),
    [report, layout, ambiguous],
  );
  if (report.content_nodes.length === 0) return null;
  const caption = mapCaption(report.continuity_paths.length, report.anchor !== null);
  const { places, span } = layout;

  return (
    <section class="cmap" aria-label="Continuity map">
      <p class="cmap__caption">{caption}</p>
      <svg class="cmap__svg" viewBox={`0 0 ${MAP_WIDTH} ${MAP_HEIGHT}`} aria-label={caption}>
        <defs>
          <marker
            id={markerId}
            viewBox="0 0 10 10"
            refX="9"
            refY="5"
            markerWidth="6"
            markerHeight="6"
            orient="auto"
          >
            <path d="M 0 0 L 10 5 L 0 10 z" fill="var(--inferred)" />
          </marker>
        </defs>
        {span && (
          <g class="cmap__axis">
            <line x1="24" y1={AXIS_Y} x2="916" y2={AXIS_Y} stroke="var(--ink)" stroke-width="1.5" />
            <text x="24" y="261" class="cmap__date">
              {formatLocalDay(span.from)}
            </text>
            <text x="916" y="261" text-anchor="end" class="cmap__date">
              {formatLocalDay(span.to)}
            </text>
            <text x="470" y="283" text-anchor="middle" class="cmap__title">
              OBSERVED HISTORY, moments KELVORAN watched
            </text>
          </g>
        )}
        {routes.map((route) => (
          <MapRoute
            key={route.id}
            route={route}
            places={places}
            markerId={markerId}
            focused={focusedRoute === route.id}
            active={hovered === route.id || focusedRoute === route.id}
            receded={focusedRoute !== null && focusedRoute !== route.id}
            onHover={setHovered}
            onToggle={() => onToggleRoute(route.id)}
          />
        ))}
        {report.content_nodes.map((node) => {
          const place = places.get(node.content_hash);
          if (!place) return null;
          return (
            <MapNode
              key={node.content_hash}
              node={node}
              place={place}
              hollow={unavailable.has(node.content_hash)}
              onEnter={() => onEnterNode(node)}
            />
          );
        })}
        {marks.map((mark) => (
          <text key={`${mark.x} ${mark.y}`} x={mark.x} y={mark.y} text-anchor="middle" class="cmap__question">
            {mark.text}
          </text>
        ))}
      </svg>
      <MapKey />
    </section>
  );
}

interface MapRouteProps {
  route: ContinuityPath;
  places: Map<string, Place>;
  markerId: string;
  focused: boolean;
  active: boolean;
  receded: boolean;
  onHover: (id: string | null) => void;
  onToggle: () => void;
}

function MapRoute({ route, places, markerId, focused, active, receded, onHover, onToggle }: MapRouteProps) {
  if (routePlaces(route, places).length < 2) return null;
  const segments = hopSegments(route, places);
  const lastHop = route.hops[route.hops.length - 1];
  const arrowed = isEstablished(route.direction);
  const colour = routeColour(route.grade);
  return (
    <g
      class={active ? "cmap__route cmap__route--active" : "cmap__route"}
      role="button"
      tabindex={0}
      aria-label={routeName(route)}
      aria-pressed={focused}
      data-route={route.id}
      opacity={receded ? 0.25 : 1}
      onMouseEnter={() => onHover(route.id)}
      onMouseLeave={() => onHover(null)}
      onFocus={() => onHover(route.id)}
      onBlur={() => onHover(null)}
      onClick={onToggle}
      onKeyDown={activationKeyDown(onToggle)}
    >
      {segments.map(({ hop, from, to }) => {
        const style = mapLineStyle(hop.grade);
        const arrow = arrowed && hop === lastHop;
        return (
          <g key={hop.edge_id}>
            <path d={hopCourse(from, to)} class="cmap__hit" />
            <path
              d={hopCourse(from, to, arrow ? ARROW_GAP : 0)}
              class="cmap__hop"
              stroke={colour}
              stroke-dasharray={style.dash ?? undefined}
              stroke-width={style.width + (active ? 0.8 : 0)}
              opacity={style.opacity}
              marker-end={arrow ? `url(#${markerId})` : undefined}
            />
          </g>
        );
      })}
    </g>
  );
}

interface MapNodeProps {
  node: ContentNode;
  place: Place;
  hollow: boolean;
  onEnter: () => void;
}

function MapNode({ node, place, hollow, onEnter }: MapNodeProps) {
  const tooltip = nodeTooltip(node, formatLocalInstant);
  if (node.is_subject) {
    const label = subjectLabelPlace(place);
    return (
      <g class="cmap__node cmap__node--subject" data-hash={node.content_hash}>
        <title>{tooltip}</title>
        <circle cx={place.x} cy={place.y} r="11" fill="none" stroke="var(--ink)" stroke-width="1.4" stroke-dasharray="4 3" />
        <text x={label.x} y={label.y} text-anchor="middle" class="cmap__subject-label">
          {SUBJECT_LABEL}
        </text>
      </g>
    );
  }
  const enterable = node.occurrences.length > 0;
  return (
    <g
      class={enterable ? "cmap__node cmap__node--enterable" : "cmap__node"}
      data-hash={node.content_hash}
      role={enterable ? "button" : undefined}
      tabindex={enterable ? 0 : undefined}
      aria-label={enterable ? tooltip : undefined}
      onClick={enterable ? onEnter : undefined}
      onKeyDown={enterable ? activationKeyDown(onEnter) : undefined}
    >
      <title>{tooltip}</title>
      <rect
        x={place.x - 7}
        y={place.y - 7}
        width="14"
        height="14"
        class={hollow ? "cmap__square cmap__square--hollow" : "cmap__square"}
      />
    </g>
  );
}

function MapKey() {
  return (
    <ul class="cmap__key" aria-label="How to read this map">
      <li>
        <span class="cmap__swatch cmap__swatch--recorded" />
        {" solid rule and squares, "}
        <em>recorded</em>, moments KELVORAN watched
      </li>
      <li>
        <span class="cmap__swatch cmap__swatch--inferred" />
        {" dashed, "}
        <em>inferred</em> from measurement
      </li>
      <li>
        <span class="cmap__swatch cmap__swatch--possible" />
        {" finely dotted, "}
        <em>possible</em>, not established
      </li>
      <li>
        <span class="cmap__swatch cmap__swatch--hollow" />
        {" hollow, recorded, pixels not examinable"}
      </li>
      <li>no arrowhead, the order was not established</li>
    </ul>
  );
}
