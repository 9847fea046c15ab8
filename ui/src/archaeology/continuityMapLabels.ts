// The continuity map's texts beside its nodes: the subject's label, kept inside the map, and the
// "?" of every node involved in an ambiguity, placed so that marks of nodes recorded close
// together neither cover one another nor the subject's label. A crowd of marks becomes one mark
// with its count; a mark the subject's label would cover goes under its node. Nodes keep their
// places.
import type { ContentNode } from "../ipc/continuity";
import { AXIS_Y, FLOATING_Y, MAP_WIDTH, type Place } from "./continuityVocabulary";
import { type Box, keepInside, placeLabels, textBox } from "./labelPlacement";

export const SUBJECT_LABEL = "THIS IMAGE, not in the record";
// Both are set in the page's proportional face: the advances are generous averages for it.
const SUBJECT_TYPE = { size: 8, spacing: 0.18, advance: 0.62 };
const MARK_TYPE = { size: 11, advance: 0.66 };
const SUBJECT_LABEL_RISE = 20;

export interface MapMark {
  x: number;
  y: number;
  text: string;
}

/** Where the subject's label stands: 20 units above its ring, moved sideways to stay inside the map. */
export function subjectLabelPlace(ring: Place): Place {
  const box = subjectLabelBox({ x: 0, y: 0 });
  return { x: keepInside(ring.x, box.right - box.left, MAP_WIDTH), y: ring.y - SUBJECT_LABEL_RISE };
}

/** The box of the subject's label standing at `label`. */
function subjectLabelBox(label: Place): Box {
  return textBox(SUBJECT_LABEL, { x: label.x, y: label.y, anchor: "middle" }, SUBJECT_TYPE);
}

const markText = (count: number) => (count === 1 ? "?" : `? ×${count}`);

interface Marked {
  node: ContentNode;
  place: Place;
}

/**
 * The height of a mark: above a square (beside the subject's ring, whose label stands above it)
 * in the first row, under its node in the second, which only the floating row uses.
 */
function markY(members: Marked[], row: number): number {
  const y = members[0].place.y;
  if (row > 0) return y + 26;
  return members.length === 1 && members[0].node.is_subject ? y - 6 : y - 14;
}

/** The marks of one row of nodes (the axis, or the floating row above it). */
function rowMarks(marked: Marked[], rows: number, fixed: Box[]): MapMark[] {
  const points = marked.map(({ node, place }) => place.x + (node.is_subject ? 17 : 0));
  const placeOf = (members: number[], x: number, row: number) => {
    const named = members.map((i) => marked[i]);
    return { x, y: markY(named, row), text: markText(named.length) };
  };
  const plans = placeLabels(points, {
    rows,
    width: MAP_WIDTH,
    fixed,
    boxesOf: (members, x, row) => {
      const mark = placeOf(members, x, row);
      return [textBox(mark.text, { x: mark.x, y: mark.y, anchor: "middle" }, MARK_TYPE)];
    },
  });
  return plans.map(({ members, x, row }) => placeOf(members, x, row));
}

/** The "?" marks of the nodes in `ambiguous` (content hashes), and where each stands. */
export function questionMarks(nodes: ContentNode[], places: Map<string, Place>, ambiguous: Set<string>): MapMark[] {
  const marked = nodes
    .filter((node) => ambiguous.has(node.content_hash) && places.has(node.content_hash))
    .map((node) => ({ node, place: places.get(node.content_hash) as Place }));
  const subject = nodes.find((n) => n.is_subject && places.has(n.content_hash));
  const subjectBox = subject ? [subjectLabelBox(subjectLabelPlace(places.get(subject.content_hash) as Place))] : [];
  const onAxis = marked.filter((m) => m.place.y === AXIS_Y);
  const floating = marked.filter((m) => m.place.y === FLOATING_Y);
  return [...rowMarks(onAxis, 1, []), ...rowMarks(floating, 2, subjectBox)];
}
