// How search hits are grouped and what one hit shows.

import { fileNameOf, formatDay, formatMoment } from "../format/format";
import type { HistoryMatch } from "../ipc/types";
import { matchedFieldWord } from "./searchQuery";

export interface HitGroup {
  title: string;
  hits: HistoryMatch[];
}

export const NOW_GROUP = "Called this now";
export const FORMER_GROUP = "Was called this";

/** Hits on the current name, then every other hit, each in result order; empty groups left out. */
export function groupHits(hits: readonly HistoryMatch[]): HitGroup[] {
  const now = hits.filter((hit) => hit.matched_field === "CURRENT_PATH");
  const former = hits.filter((hit) => hit.matched_field !== "CURRENT_PATH");
  const groups: HitGroup[] = [];
  if (now.length > 0) groups.push({ title: NOW_GROUP, hits: now });
  if (former.length > 0) groups.push({ title: FORMER_GROUP, hits: former });
  return groups;
}

export interface HitView {
  name: string;
  deleted: boolean;
  /** The name that matched, when it is not the current one. */
  former: { text: string; tooltip: string } | null;
  meta: string;
  tooltip: string;
}

export function hitView(hit: HistoryMatch): HitView {
  const meta = [matchedFieldWord(hit.matched_field)];
  if (hit.matched_at !== null && hit.matched_at !== undefined) meta.push(formatDay(hit.matched_at));
  meta.push(`${hit.snapshot_count}v`);
  return {
    name: fileNameOf(hit.current_path),
    deleted: hit.status === "DELETED",
    former:
      hit.matched_field === "CURRENT_PATH"
        ? null
        : { text: `← ${fileNameOf(hit.matched_text)}`, tooltip: hit.matched_text },
    meta: meta.join(" · "),
    tooltip: [
      hit.current_path,
      `first seen ${formatMoment(hit.first_seen)}`,
      `last change ${formatMoment(hit.last_change)}`,
    ].join("\n"),
  };
}
