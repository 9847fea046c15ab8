// The temporal constellation's anchor labels (grade above the square; path, instant and count
// below), placed so that none covers another or the axis labels where matches were recorded
// close together: a label drops to a second row, and a crowd of anchors gets one label with its
// count. The anchors themselves keep their places on the axis.
import { formatClock, formatDay } from "../format/format";
import type { MemoryMatch } from "../ipc/memory";
import { type Box, placeLabels, textBox } from "./labelPlacement";
import { cut, lineStyle } from "./memoryVocabulary";

export const CONSTELLATION_WIDTH = 1000;
export const AXIS_LABEL_Y = 296;
const GRADE_Y = 228;
const LINE_YS = [276, 289, 302];
/** How far below the first the second row of labels stands: under the axis labels. */
const ROW_STEP = 36;
const GRADE_TYPE = { size: 8 };
const LINE_TYPE = { size: 9 };
const AXIS_TYPE = { size: 9, spacing: 0.2 };

/** An instant as the constellation writes it: day, then the clock with seconds. */
export const instant = (t: number) => `${formatDay(t)} ${formatClock(t, true)}`;

export interface AnchorLabel {
  /** Indices of the matches the label names. */
  members: number[];
  x: number;
  grade: string;
  lines: { text: string; y: number }[];
}

const gradeText = (m: MemoryMatch) => `${m.verdict.grade}${lineStyle(m.verdict.grade).suffix}`;

/** The instants of a crowd: its first, and its last when that differs. */
function spanText(times: number[]): string {
  const first = Math.min(...times);
  const last = Math.max(...times);
  const from = instant(first);
  if (instant(last) === from) return from;
  return formatDay(last) === formatDay(first) ? `${from}–${formatClock(last, true)}` : `${from}–${instant(last)}`;
}

/** The texts of a label for `members`: one match's own, or a crowd's count and instants. */
function textsOf(matches: MemoryMatch[], members: number[]): { grade: string; lines: string[] } {
  const named = members.map((i) => matches[i]);
  if (named.length === 1) {
    const [m] = named;
    const lines = [cut(m.anchor.path_at_the_time, 21), instant(m.anchor.recorded_at)];
    if (m.occurrence_total > 1) lines.push(`${m.occurrence_total} recorded moments`);
    return { grade: gradeText(m), lines };
  }
  const grades = [...new Set(named.map(gradeText))].join(", ");
  return { grade: grades, lines: [`${named.length} matches`, spanText(named.map((m) => m.anchor.recorded_at))] };
}

function layout(texts: { grade: string; lines: string[] }, row: number): AnchorLabel["lines"] {
  return texts.lines.map((text, i) => ({ text, y: LINE_YS[i] + row * ROW_STEP }));
}

function boxes(texts: { grade: string; lines: string[] }, x: number, row: number): Box[] {
  return [
    textBox(texts.grade, { x, y: GRADE_Y, anchor: "middle" }, GRADE_TYPE),
    ...layout(texts, row).map((line) => textBox(line.text, { x, y: line.y, anchor: "middle" }, LINE_TYPE)),
  ];
}

/** The boxes of the axis labels at either end, which anchor labels keep clear of. */
export function axisLabelBoxes(endLabel: string): Box[] {
  return [
    textBox("OBSERVED HISTORY", { x: 40, y: AXIS_LABEL_Y, anchor: "start" }, AXIS_TYPE),
    textBox(endLabel, { x: 960, y: AXIS_LABEL_Y, anchor: "end" }, AXIS_TYPE),
  ];
}

/** One label per anchor, or per crowd of anchors, at `places` (the anchors' horizontal places). */
export function constellationLabels(matches: MemoryMatch[], places: number[], endLabel: string): AnchorLabel[] {
  const plans = placeLabels(places, {
    rows: 2,
    width: CONSTELLATION_WIDTH,
    fixed: axisLabelBoxes(endLabel),
    boxesOf: (members, x, row) => boxes(textsOf(matches, members), x, row),
  });
  return plans.map(({ members, x, row }) => {
    const texts = textsOf(matches, members);
    return { members, x, grade: texts.grade, lines: layout(texts, row) };
  });
}
