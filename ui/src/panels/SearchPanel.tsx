import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { searchHistory } from "../ipc/client";
import { errorMessage } from "../ipc/errors";
import type { SearchResult } from "../ipc/types";
import { SearchHit } from "./SearchHit";
import { groupHits } from "./searchHits";
import { DELETED_TOGGLE, isBlank, SEARCH_FILTERS, SEARCH_TEXTS, type SearchEventType } from "./searchQuery";
import { createSearchRunner } from "./searchRunner";
import "./panels.css";

export interface SearchPanelProps {
  projectId: string;
  /** Closes the search and opens the inspector on the file. */
  onSelectFile: (fileId: string) => void;
  onClose: () => void;
}

/** Finds the selected project's files by every name they have ever had. */
export function SearchPanel({ projectId, onSelectFile, onClose }: SearchPanelProps) {
  const [text, setText] = useState("");
  const [includeDeleted, setIncludeDeleted] = useState(true);
  const [eventType, setEventType] = useState<SearchEventType | null>(null);
  const [result, setResult] = useState<SearchResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);

  const runner = useMemo(
    () =>
      createSearchRunner({
        search: (query) => searchHistory(query),
        onResult: (answer) => {
          setResult(answer);
          setError(null);
        },
        onFailure: (reason) => setError(errorMessage(reason)),
        onClear: () => setResult(null),
      }),
    [],
  );
  useEffect(() => () => runner.dispose(), [runner]);

  // A project switch with the panel open searches the new project rather than showing the old one's files.
  useEffect(() => {
    runner.change({ projectId, text, eventType, includeDeleted });
  }, [runner, projectId, text, eventType, includeDeleted]);

  // Focused as soon as the panel is in the page, so keys typed right after "/" land in the field.
  useLayoutEffect(() => {
    field.current?.focus();
  }, []);

  const blank = isBlank(text);
  const groups = result ? groupHits(result.hits) : [];

  return (
    <aside class="panel side-panel search-panel">
      <header class="side-panel-head">
        <input
          ref={field}
          class="field search-field"
          type="text"
          value={text}
          spellcheck={false}
          autocomplete="off"
          placeholder={SEARCH_TEXTS.placeholder}
          aria-label={SEARCH_TEXTS.fieldLabel}
          onInput={(e) => setText(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              onClose();
            }
          }}
        />
        <button type="button" class="btn" onClick={onClose}>
          Close
        </button>
      </header>
      <div class="search-filters" role="group" aria-label="Filters">
        {SEARCH_FILTERS.map((filter) => (
          <button
            key={filter.label}
            type="button"
            class="search-filter"
            aria-pressed={eventType === filter.eventType}
            title={filter.tooltip}
            onClick={() => setEventType(filter.eventType)}
          >
            {filter.label}
          </button>
        ))}
        <button
          type="button"
          class="search-filter search-filter-deleted"
          aria-pressed={includeDeleted}
          title={DELETED_TOGGLE.tooltip}
          onClick={() => setIncludeDeleted((on) => !on)}
        >
          {DELETED_TOGGLE.label}
        </button>
      </div>
      <div class="side-panel-body search-body">
        {error !== null && <p class="side-panel-error selectable">{error}</p>}
        {blank ? (
          <p class="side-panel-hint search-hint">{SEARCH_TEXTS.hint}</p>
        ) : result && result.hits.length === 0 ? (
          <p class="side-panel-hint search-nothing">{SEARCH_TEXTS.nothing}</p>
        ) : (
          groups.map((group) => (
            <section key={group.title} class="search-group">
              <h3 class="label search-group-head">{group.title}</h3>
              {group.hits.map((hit) => (
                <SearchHit key={`${hit.file_id}:${hit.matched_field}:${hit.matched_text}`} hit={hit} onSelect={onSelectFile} />
              ))}
            </section>
          ))
        )}
        {!blank && result?.truncated && <p class="side-panel-hint search-truncated">{SEARCH_TEXTS.truncated}</p>}
      </div>
    </aside>
  );
}
