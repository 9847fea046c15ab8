// Labels that stay readable where the things they name stand close together. The things keep
// their places (they are measurements); only their labels move: each is tried in a few rows, and
// labels that fit in none are merged, neighbour by neighbour, into one label for the whole run.
// The figures are drawn in monospaced type, so a text's extent is known from its length.

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/** The box a line of text covers, from its baseline and anchor, with a little room around it. */
export function textBox(
  text: string,
  at: { x: number; y: number; anchor: "start" | "middle" | "end" },
  type: { size: number; spacing?: number; advance?: number },
): Box {
  // 0.6em is the advance of the monospaced faces the figures fall back on; spacing is per character.
  const width = text.length * ((type.advance ?? 0.6) * type.size + (type.spacing ?? 0) * type.size);
  const left = at.anchor === "start" ? at.x : at.anchor === "end" ? at.x - width : at.x - width / 2;
  const room = 2;
  const top = at.y - 0.8 * type.size - 1;
  return { left: left - room, right: left + width + room, top, bottom: at.y + 0.25 * type.size + 1 };
}

/** The centre a label of `width` may stand at so that all of it lies inside [0, figure]. */
export function keepInside(x: number, width: number, figure: number): number {
  return Math.min(Math.max(x, width / 2), Math.max(width / 2, figure - width / 2));
}

/** One label: the points it names (indices, in the order of their places), its centre and row. */
export interface LabelPlan {
  members: number[];
  x: number;
  row: number;
}

export interface PlacementRules {
  /** Rows tried in turn. Keep the last free of `fixed` boxes, so that any one label fits there. */
  rows: number;
  /** The boxes a label for `members` centred on `x` in `row` would cover. */
  boxesOf: (members: number[], x: number, row: number) => Box[];
  /** Boxes of texts drawn anyway, which no label may cover. */
  fixed: Box[];
  /** The figure's width: a label is moved sideways to stay inside it. */
  width: number;
}

interface Attempt {
  plans: LabelPlan[];
  /** The group that fitted in no row, or -1 when every one fitted. */
  failed: number;
}

/** Labels for points at `places` that cover neither one another nor the fixed boxes. */
export function placeLabels(places: number[], rules: PlacementRules): LabelPlan[] {
  const order = places.map((_, i) => i).sort((a, b) => places[a] - places[b] || a - b);
  let groups = order.map((i) => [i]);
  for (;;) {
    const attempt = tryRows(groups, places, rules);
    if (attempt.failed < 0) return attempt.plans;
    if (groups.length === 1) return [{ ...attempt.plans[0], row: rules.rows - 1 }];
    groups = mergeCrowd(groups, attempt.failed, places, rules);
  }
}

/** Places the groups left to right, each in the first row where it covers nothing placed. */
function tryRows(groups: number[][], places: number[], rules: PlacementRules): Attempt {
  const taken: Box[] = [...rules.fixed];
  const plans: LabelPlan[] = [];
  for (const [g, members] of groups.entries()) {
    const centre = centreOf(members, places);
    let plan: LabelPlan | null = null;
    for (let row = 0; row < rules.rows && plan === null; row++) {
      const x = insideFigure(members, centre, row, rules);
      const boxes = rules.boxesOf(members, x, row);
      if (boxes.every((b) => !taken.some((t) => overlaps(b, t)))) {
        taken.push(...boxes);
        plan = { members, x, row };
      }
    }
    if (plan === null) return { plans: [{ members, x: centre, row: 0 }], failed: g };
    plans.push(plan);
  }
  return { plans, failed: -1 };
}

function insideFigure(members: number[], centre: number, row: number, rules: PlacementRules): number {
  const boxes = rules.boxesOf(members, centre, row);
  const left = Math.min(...boxes.map((b) => b.left));
  const right = Math.max(...boxes.map((b) => b.right));
  if (left < 0) return centre - left;
  if (right > rules.width) return centre - (right - rules.width);
  return centre;
}

/**
 * Joins group `g` with whichever neighbour stands closer, then with every neighbour whose label
 * would cover the joined one's in the first row: the whole crowd gets one label, rather than one
 * point of it a label of its own beside a label for the rest.
 */
function mergeCrowd(groups: number[][], g: number, places: number[], rules: PlacementRules): number[][] {
  const gapTo = (a: number[], b: number[]) => places[b[0]] - places[a[a.length - 1]];
  const before = g > 0 ? gapTo(groups[g - 1], groups[g]) : Infinity;
  const after = g < groups.length - 1 ? gapTo(groups[g], groups[g + 1]) : Infinity;
  let first = before <= after ? g - 1 : g;
  let last = first + 1;
  const joined = () => groups.slice(first, last + 1).flat();
  const covers = (a: number[], b: number[]) => {
    const boxesOf = (m: number[]) => rules.boxesOf(m, insideFigure(m, centreOf(m, places), 0, rules), 0);
    const theirs = boxesOf(b);
    return boxesOf(a).some((box) => theirs.some((other) => overlaps(box, other)));
  };
  for (let grown = true; grown; ) {
    grown = false;
    if (first > 0 && covers(joined(), groups[first - 1])) {
      first -= 1;
      grown = true;
    }
    if (last < groups.length - 1 && covers(joined(), groups[last + 1])) {
      last += 1;
      grown = true;
    }
  }
  return [...groups.slice(0, first), joined(), ...groups.slice(last + 1)];
}

function centreOf(members: number[], places: number[]): number {
  return (places[members[0]] + places[members[members.length - 1]]) / 2;
}
