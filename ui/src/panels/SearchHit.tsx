import type { HistoryMatch } from "../ipc/types";
import { hitView } from "./searchHits";

export interface SearchHitProps {
  hit: HistoryMatch;
  onSelect: (fileId: string) => void;
}

/** One file found: its name now, the name that matched when it was another, and how it matched. */
export function SearchHit({ hit, onSelect }: SearchHitProps) {
  const view = hitView(hit);
  return (
    <button type="button" class="search-hit" title={view.tooltip} onClick={() => onSelect(hit.file_id)}>
      <span class={view.deleted ? "search-hit-name deleted" : "search-hit-name"}>{view.name}</span>
      <span class="search-hit-meta">{view.meta}</span>
      {view.former && (
        <span class="search-hit-former mono" title={view.former.tooltip}>
          {view.former.text}
        </span>
      )}
    </button>
  );
}
