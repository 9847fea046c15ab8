// Where the STATE lens's plates fall, so that only those in and near the view are built: the
// field is a header, then one section per folder (its header, then a grid of equal rows), and
// every section's height follows from its count of files, the columns and the plate's height.

/** The grid's least column width and its gap; state.css gives `.state-grid` the same. */
export const MIN_COLUMN_WIDTH = 148;
export const GRID_GAP = 14;
/** Plate rows built beyond each edge of the view, so a short scroll shows plates already built. */
export const OVERSCAN_ROWS = 2;

/** What the field measures; the stage takes it from built elements, with estimates until then. */
export interface StageMetrics {
  /** The grid's content width. */
  gridWidth: number;
  /** One plate's height (its row's height: every plate of a width is as tall). */
  plateHeight: number;
  /** The stage header's height: where the first section starts. */
  headerHeight: number;
  /** From a section's top to its grid's top (padding, folder header, the space below it). */
  gridTop: number;
  /** A section's height beyond its grid's (the above and the padding below). */
  chrome: number;
}

/**
 * Until built elements are measured: the field's usual width with the CSS's paddings, headers of
 * one line, and the plate's 4:3 frame with its two lines of text.
 */
export function estimatedMetrics(fieldWidth: number): StageMetrics {
  const gridWidth = Math.max(0, fieldWidth - 40);
  const column = columnWidth(gridWidth, columnCount(gridWidth));
  const gridTop = 53;
  return { gridWidth, plateHeight: (column * 3) / 4 + 38, headerHeight: 42, gridTop, chrome: gridTop + 16 };
}

/** Columns of `repeat(auto-fill, minmax(148px, 1fr))` with 14 px gaps: as many as fit, at least one. */
export function columnCount(gridWidth: number): number {
  return Math.max(1, Math.floor((gridWidth + GRID_GAP) / (MIN_COLUMN_WIDTH + GRID_GAP)));
}

export function columnWidth(gridWidth: number, columns: number): number {
  return Math.max(0, (gridWidth - (columns - 1) * GRID_GAP) / columns);
}

export interface GroupPlace {
  /** The section's top, from the field's top. */
  top: number;
  height: number;
  rows: number;
}

export interface StageLayout {
  columns: number;
  /** A row and the gap below it. */
  pitch: number;
  metrics: StageMetrics;
  groups: GroupPlace[];
  /** The field's whole height. */
  height: number;
}

/** The rows of `count` plates in `columns`, and the grid's height for them. */
const rowsOf = (count: number, columns: number): number => Math.ceil(count / columns);

function gridHeight(rows: number, metrics: StageMetrics): number {
  return rows === 0 ? 0 : rows * metrics.plateHeight + (rows - 1) * GRID_GAP;
}

/** Every section's place for groups of `counts` files. */
export function stageLayout(counts: readonly number[], metrics: StageMetrics): StageLayout {
  const columns = columnCount(metrics.gridWidth);
  let top = metrics.headerHeight;
  const groups = counts.map((count) => {
    const rows = rowsOf(count, columns);
    const place = { top, height: metrics.chrome + gridHeight(rows, metrics), rows };
    top += place.height;
    return place;
  });
  return { columns, pitch: metrics.plateHeight + GRID_GAP, metrics, groups, height: top };
}

/** A section built in part: rows first (inclusive) to last (exclusive). */
export interface BuiltGroup {
  index: number;
  firstRow: number;
  lastRow: number;
}

export interface StageSpan {
  groups: BuiltGroup[];
  /** The height of the sections above the first built one, and below the last. */
  before: number;
  after: number;
}

/** The first group whose section ends below `y`, or the count when none does. */
function groupAt(groups: readonly GroupPlace[], y: number): number {
  let low = 0;
  let high = groups.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (groups[mid].top + groups[mid].height <= y) low = mid + 1;
    else high = mid;
  }
  return low;
}

/**
 * The sections and rows to build for a view of `viewHeight` scrolled to `scrollTop`, with
 * OVERSCAN_ROWS rows beyond each edge. A section is built when its extended view reaches it,
 * with at least its header; its rows only those the extended view meets.
 */
export function visibleSpan(layout: StageLayout, scrollTop: number, viewHeight: number): StageSpan {
  const { groups, pitch, metrics } = layout;
  const margin = OVERSCAN_ROWS * pitch;
  const height = Math.max(0, viewHeight);
  // An offset beyond the end (a smaller state came in, and the scroll event that clamps it has
  // not yet) shows the end, where the browser puts the view.
  const top = Math.max(0, Math.min(scrollTop, layout.height - height));
  const from = Math.max(0, top - margin);
  const to = top + height + margin;
  const built: BuiltGroup[] = [];
  for (let index = groupAt(groups, from); index < groups.length && groups[index].top < to; index++) {
    const place = groups[index];
    const gridTop = place.top + metrics.gridTop;
    const firstRow = Math.min(place.rows, Math.max(0, Math.floor((from - gridTop) / pitch)));
    const lastRow = Math.max(firstRow, Math.min(place.rows, Math.ceil((to - gridTop) / pitch)));
    built.push({ index, firstRow, lastRow });
  }
  if (built.length === 0) return { groups: [], before: layout.height - metrics.headerHeight, after: 0 };
  const first = groups[built[0].index];
  const last = groups[built[built.length - 1].index];
  return { groups: built, before: first.top - metrics.headerHeight, after: layout.height - (last.top + last.height) };
}

/** The padding above and below a built grid that keeps its unbuilt rows' height. */
export function gridPadding(layout: StageLayout, group: BuiltGroup): { top: number; bottom: number } {
  const whole = gridHeight(layout.groups[group.index].rows, layout.metrics);
  const top = group.firstRow * layout.pitch;
  return { top, bottom: whole - top - gridHeight(group.lastRow - group.firstRow, layout.metrics) };
}
