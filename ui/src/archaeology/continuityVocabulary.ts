// The fixed texts and arithmetic of the continuity lens: grade weights, direction phrases, node
// descriptions, the map's layout and line styles, route groups, and the lens's sentences.
import type {
  AmbiguityKind,
  ContentNode,
  ContinuityAccounting,
  ContinuityPath,
  ContinuityProgress,
  PathHop,
  UnavailableReason,
} from "../ipc/continuity";

/** A route's direction and conflict. */
export type PathOrientation = ContinuityPath["direction"];

const GRADE_WEIGHTS: Record<string, number> = { FACT: 4, TEMPORAL: 3, INFERRED: 2, POSSIBLE: 1, UNKNOWN: 0 };

/** FACT 4 down to UNKNOWN 0; anything else 0. */
export function gradeWeight(grade: string | null | undefined): number {
  return grade && Object.prototype.hasOwnProperty.call(GRADE_WEIGHTS, grade) ? GRADE_WEIGHTS[grade] : 0;
}

export function isEstablished(orientation: PathOrientation): boolean {
  return orientation.direction !== "UNDETERMINED";
}

/** How the route orders the two ends, in words. */
export function directionPhrase(orientation: PathOrientation): string {
  switch (orientation.direction) {
    case "FAR_END_IS_EARLIER":
      return "the recorded version came first";
    case "FAR_END_IS_LATER":
      return "this image came first";
    default:
      return orientation.conflict === "CONTRADICTION" ? "the steps disagree about the order" : "the order was not established";
  }
}

const steps = (n: number) => `${n} ${n === 1 ? "step" : "steps"}`;

/** "3 steps" / "1 step". */
export function stepCount(path: Pick<ContinuityPath, "hops">): string {
  return steps(path.hops.length);
}

/** The accessible name of a route drawn on the map. */
export function routeName(path: Pick<ContinuityPath, "grade" | "hops" | "direction">): string {
  return `${path.grade} route, ${steps(path.hops.length)}, ${directionPhrase(path.direction)}`;
}

/** Where a node was recorded and how often, or that the subject was not recorded at all. */
export function nodeDescription(node: Pick<ContentNode, "is_subject" | "occurrence_total" | "projects">): string {
  if (node.is_subject && node.occurrence_total === 0) return "the image being investigated, not recorded";
  const places =
    node.projects.length === 0
      ? "not recorded in any project"
      : node.projects.length === 1
        ? node.projects[0]
        : `${node.projects.length} projects`;
  const moments = node.occurrence_total === 1 ? "1 recorded moment" : `${node.occurrence_total} recorded moments`;
  return `${moments} in ${places}`;
}

/** The node's tooltip: its description and, when known, when it was first recorded. */
export function nodeTooltip(node: ContentNode, instant: (at: number) => string): string {
  const first = node.earliest_at === null ? "" : `, first recorded ${instant(node.earliest_at)}`;
  return `${nodeDescription(node)}${first}`;
}

export const AMBIGUITY_MEANINGS: Record<AmbiguityKind, string> = {
  AMBIGUOUS_DIRECTION: "Measured both ways round, these support opposite orderings. Neither is being chosen.",
  UNORIENTED_CHAIN: "The steps in this chain disagree about which end came first, so no direction is claimed.",
  MULTIPLE_ANCESTORS: "Several recorded images are each connected to this one. All are shown; none is picked.",
  TEMPORAL_TENSION:
    "The pixels and the recording times point opposite ways. Both can be true, and neither is corrected to match the other.",
};

/** An ambiguity's kind as its stamp reads it. */
export function ambiguityStamp(kind: string): string {
  return kind.replace(/_/g, " ");
}

export interface ReasonLook {
  glyph: string;
  label: string;
  meaning: string;
  alarm: boolean;
}

export const UNAVAILABLE_REASONS: Record<UnavailableReason, ReasonLook> = {
  RELEASED: {
    glyph: "○",
    label: "RELEASED",
    meaning: "Nothing holds these bytes any more. The expected outcome of retention, and not a fault.",
    alarm: false,
  },
  UNVERIFIABLE: {
    glyph: "⚠",
    label: "UNVERIFIABLE",
    meaning:
      "Bytes are stored under this identity and are not this content. KELVORAN will not measure them and call the result a finding about this content.",
    alarm: true,
  },
  UNREADABLE: {
    glyph: "⊗",
    label: "UNREADABLE",
    meaning: "The bytes could not be read at all. That says nothing about whether the content is wrong.",
    alarm: false,
  },
};

export interface MapLineStyle {
  dash: string | null;
  width: number;
  opacity: number;
}

/** How one step of a route is drawn on the map, by its grade. */
export function mapLineStyle(grade: string): MapLineStyle {
  switch (grade) {
    case "FACT":
      return { dash: null, width: 2.4, opacity: 1 };
    case "TEMPORAL":
      return { dash: "1 3", width: 1.6, opacity: 0.8 };
    case "INFERRED":
      return { dash: "6 4", width: 1.8, opacity: 0.9 };
    case "POSSIBLE":
      return { dash: "2 5", width: 1.2, opacity: 0.65 };
    default:
      return { dash: "1 6", width: 1, opacity: 0.4 };
  }
}

const COLOURED_GRADES = new Set(["FACT", "TEMPORAL", "INFERRED", "POSSIBLE", "UNKNOWN"]);

/** The custom property a route is stroked in. */
export function routeColour(grade: string): string {
  return COLOURED_GRADES.has(grade) ? `var(--${grade.toLowerCase()})` : "var(--inferred)";
}

export const MAP_WIDTH = 940;
export const MAP_HEIGHT = 340;
export const AXIS_Y = Math.round(MAP_HEIGHT * 0.68);
export const FLOATING_Y = Math.round(MAP_HEIGHT * 0.16);
const MARGIN = 48;
const CENTRE = MAP_WIDTH / 2;

export interface Place {
  x: number;
  y: number;
}

export interface MapLayout {
  places: Map<string, Place>;
  /** The recorded times the axis spans; null when no node has one. */
  span: { from: number; to: number } | null;
}

/** Where each content node stands on the map, keyed by content hash. */
export function mapLayout(nodes: ContentNode[]): MapLayout {
  const places = new Map<string, Place>();
  const times = nodes.map((n) => n.earliest_at).filter((t): t is number => t !== null);
  if (times.length === 0) {
    nodes.forEach((node, i) => {
      const x = CENTRE + (i - (nodes.length - 1) / 2) * 90;
      places.set(node.content_hash, { x, y: node.is_subject ? FLOATING_Y : AXIS_Y });
    });
    return { places, span: null };
  }
  const from = Math.min(...times);
  const to = Math.max(...times);
  const usable = Math.max(1, MAP_WIDTH - 2 * MARGIN);
  for (const node of nodes) {
    const t = node.earliest_at;
    const x = t === null || to === from ? CENTRE : MARGIN + ((t - from) / (to - from)) * usable;
    const floating = t === null || node.is_subject;
    places.set(node.content_hash, { x, y: floating ? FLOATING_Y : AXIS_Y });
  }
  return { places, span: { from, to } };
}

/** The places of a route's nodes in route order; hashes that are not content nodes are skipped. */
export function routePlaces(path: Pick<ContinuityPath, "nodes">, places: Map<string, Place>): Place[] {
  return path.nodes.map((hash) => places.get(hash)).filter((p): p is Place => p !== undefined);
}

/** One line per hop, between the places of its two nodes; a hop with an unplaced end is left out. */
export function hopSegments(path: ContinuityPath, places: Map<string, Place>): { hop: PathHop; from: Place; to: Place }[] {
  const segments: { hop: PathHop; from: Place; to: Place }[] = [];
  for (const hop of path.hops) {
    const from = places.get(hop.from);
    const to = places.get(hop.to);
    if (from && to) segments.push({ hop, from, to });
  }
  return segments;
}

/**
 * The drawn course of one hop from `from` to `to`, stopping `gap` units short of `to` (room for an
 * arrowhead beside the node). Two nodes on one row (both on the axis) are joined by a shallow arc
 * above it: a straight line there would lie on the solid rule and read as part of the record.
 */
export function hopCourse(from: Place, to: Place, gap = 0): string {
  const level = from.y === to.y;
  const lift = Math.min(70, Math.max(24, Math.abs(to.x - from.x) / 3));
  const control = level ? { x: (from.x + to.x) / 2, y: from.y - lift } : from;
  const dx = to.x - control.x;
  const dy = to.y - control.y;
  const length = Math.hypot(dx, dy);
  const end = gap > 0 && length > gap * 2 ? { x: to.x - (dx / length) * gap, y: to.y - (dy / length) * gap } : to;
  const r = (n: number) => Math.round(n * 100) / 100;
  if (!level) return `M ${r(from.x)} ${r(from.y)} L ${r(end.x)} ${r(end.y)}`;
  return `M ${r(from.x)} ${r(from.y)} Q ${r(control.x)} ${r(control.y)} ${r(end.x)} ${r(end.y)}`;
}

/** Routes in drawing order: weakest grade first, so stronger ones lie on top; ties keep report order. */
export function drawOrder<T extends Pick<ContinuityPath, "grade">>(paths: T[]): T[] {
  return paths
    .map((path, i) => ({ path, i }))
    .sort((a, b) => gradeWeight(a.path.grade) - gradeWeight(b.path.grade) || a.i - b.i)
    .map(({ path }) => path);
}

/** Index of the first hop with the lowest grade weight; null for a route without hops. */
export function weakestStep(hops: Pick<PathHop, "grade">[]): number | null {
  let weakest: number | null = null;
  hops.forEach((hop, i) => {
    if (weakest === null || gradeWeight(hop.grade) < gradeWeight(hops[weakest].grade)) weakest = i;
  });
  return weakest;
}

export interface DestinationGroup<T> {
  destination: string;
  paths: T[];
}

/** Routes gathered by destination, in the order of each destination's first route. */
export function destinationGroups<T extends Pick<ContinuityPath, "destination">>(paths: T[]): DestinationGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const path of paths) {
    const list = groups.get(path.destination);
    if (list) list.push(path);
    else groups.set(path.destination, [path]);
  }
  return [...groups.entries()].map(([destination, list]) => ({ destination, paths: list }));
}

export function routesArriveLine(count: number): string {
  return `${count} materially different routes arrive here. All are shown; none is being preferred over the others.`;
}

export function chainSentence(hopCount: number): string {
  if (hopCount === 1) return "One measurement connects these directly.";
  return `${hopCount} separate measurements, chained. KELVORAN measured each step; it did not measure the whole.`;
}

/** The map's caption, also the drawing's accessible name. */
export function mapCaption(routeCount: number, hasAnchor: boolean): string {
  if (routeCount === 0) {
    return hasAnchor
      ? "KELVORAN holds this exact content. Nothing else it has recorded measures as related to it."
      : "Nothing KELVORAN has recorded measures as related to this image. That is not proof it came from nowhere.";
  }
  return `The solid rule is recorded history, moments KELVORAN watched. Everything above and between it is deduction: ${routeCount} ${
    routeCount === 1 ? "route" : "routes"
  } measured from pixels, drawn so they cannot be mistaken for the record.`;
}

/** The status line under the trace button while progress is held. */
export function progressStatus(progress: ContinuityProgress): string {
  const counts = progress.total > 0 ? `, ${progress.done} of ${progress.total}` : "";
  const step = progress.depth > 0 ? ` (step ${progress.depth + 1})` : "";
  return `${progress.phase}${counts}${step}`;
}

export function traceNotice(routeCount: number): string {
  if (routeCount === 0) return "Nothing KELVORAN has recorded measures as related to this image.";
  return `Traced ${routeCount} ${routeCount === 1 ? "route" : "routes"} into recorded history.`;
}

export interface AccountingRow {
  term: string;
  value: number;
  note: string | null;
}

/** "What this trace did": the rows in order, the conditional ones only when their count is above 0. */
export function accountingRows(a: ContinuityAccounting): AccountingRow[] {
  const rows: AccountingRow[] = [
    { term: "Recorded content in the index", value: a.corpus_size, note: null },
    { term: "Passed the cheap column gate", value: a.scalar_survivors, note: null },
    { term: "Passed the fingerprint gate", value: a.signal_survivors, note: null },
    { term: "Actually decoded and compared", value: a.investigations, note: "the expensive number" },
  ];
  if (a.cascade_cache_hits > 0) {
    rows.push({
      term: "Answered from earlier comparisons",
      value: a.cascade_cache_hits,
      note: "measured before, not measured again",
    });
  }
  rows.push(
    { term: "Content nodes on the map", value: a.graph_nodes, note: null },
    { term: "Measured connections", value: a.graph_edges, note: null },
    { term: "Routes considered", value: a.paths_explored, note: null },
    { term: "Routes shown", value: a.paths_returned, note: null },
  );
  if (a.cycles_avoided > 0) {
    rows.push({
      term: "Loops declined",
      value: a.cycles_avoided,
      note: "a route that returns to content it already visited is not a longer route",
    });
  }
  if (a.unavailable_candidates > 0) {
    rows.push({ term: "Recorded but unreadable", value: a.unavailable_candidates, note: "bytes released; the record survives" });
  }
  return rows;
}

/** Every content hash some ambiguity involves. */
export function ambiguousHashes(ambiguities: { involves: string[] }[]): Set<string> {
  return new Set(ambiguities.flatMap((a) => a.involves));
}

/** The preservations that hold at least one of the route's nodes, in listing order. */
export function preservationsOfRoute<T extends { members: { content_hash: string }[] }>(
  nodes: string[],
  preservations: T[],
): T[] {
  const onRoute = new Set(nodes);
  return preservations.filter((p) => p.members.some((m) => onRoute.has(m.content_hash)));
}
