// The STATE lens's field as built: the sizes its layout needs, read from the elements.

import type { StageMetrics } from "./stateLayout";

/** Alike to a hundredth of a pixel: measuring the same field again lays nothing out anew. */
export const sameMetrics = (a: StageMetrics, b: StageMetrics): boolean =>
  (Object.keys(a) as (keyof StageMetrics)[]).every((key) => Math.abs(a[key] - b[key]) < 0.01);

/** The field's metrics from its built header, first section, its grid and a plate; null while hidden. */
export function measureField(field: HTMLElement | null, previous: StageMetrics | null): StageMetrics | null {
  const header = field?.querySelector(".state-header");
  const section = field?.querySelector(".state-group");
  const grid = section?.querySelector(".state-grid");
  if (!header || !section || !grid) return null;
  const box = section.getBoundingClientRect();
  const gridBox = grid.getBoundingClientRect();
  if (gridBox.width === 0) return null;
  const plate = field!.querySelector(".state-grid > .plate");
  const plateHeight = plate ? plate.getBoundingClientRect().height : previous?.plateHeight;
  if (plateHeight === undefined || plateHeight === 0) return null;
  return {
    gridWidth: gridBox.width,
    plateHeight,
    headerHeight: header.getBoundingClientRect().height,
    gridTop: gridBox.top - box.top,
    chrome: box.height - gridBox.height,
  };
}
