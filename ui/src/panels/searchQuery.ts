// What the search panel sends and the words it shows for a hit's match.

import type { EventType, SearchQuery } from "../ipc/types";

/** The kinds of change the panel can narrow a search to; null is "ANY". */
export type SearchEventType = Extract<EventType, "MODIFY" | "RENAME" | "DELETE" | "RESTORE">;

export const SEARCH_LIMIT = 60;

export interface SearchInputs {
  projectId: string;
  /** The field's text exactly as typed: the engine trims it. */
  text: string;
  eventType: SearchEventType | null;
  includeDeleted: boolean;
}

/** The query as the engine reads it: snake_case keys, every one present, in declaration order. */
export function buildSearchQuery(inputs: SearchInputs): Required<SearchQuery> {
  return {
    project_id: inputs.projectId,
    text: inputs.text,
    extension: null,
    from: null,
    to: null,
    event_type: inputs.eventType,
    include_deleted: inputs.includeDeleted,
    limit: SEARCH_LIMIT,
  };
}

/** A text of white space only is never sent: it clears the result instead. */
export function isBlank(text: string): boolean {
  return text.trim() === "";
}

export interface SearchFilter {
  label: string;
  eventType: SearchEventType | null;
  tooltip: string;
}

const ONLY_EVER = "Only files that were ever ";

export const SEARCH_FILTERS: readonly SearchFilter[] = [
  { label: "ANY", eventType: null, tooltip: "Any kind of change" },
  { label: "MODIFY", eventType: "MODIFY", tooltip: `${ONLY_EVER}modified` },
  { label: "RENAME", eventType: "RENAME", tooltip: `${ONLY_EVER}renamed` },
  { label: "DELETE", eventType: "DELETE", tooltip: `${ONLY_EVER}deleted` },
  { label: "RESTORE", eventType: "RESTORE", tooltip: `${ONLY_EVER}restored` },
];

export const DELETED_TOGGLE = { label: "DELETED", tooltip: "Include files that no longer exist" } as const;

const MATCHED_FIELD_WORDS: Record<string, string> = {
  CURRENT_PATH: "current name",
  ORIGINAL_PATH: "original name",
  HISTORICAL_PATH: "former name",
  EXTENSION: "type",
};

/** The engine reads any field it does not name as EXTENSION; so does the panel. */
export function matchedFieldWord(field: string): string {
  return MATCHED_FIELD_WORDS[field] ?? MATCHED_FIELD_WORDS.EXTENSION;
}

export const SEARCH_TEXTS = {
  placeholder: "Search every name, past and present",
  fieldLabel: "Search history",
  hint: "Names are searched across the whole history, a file renamed three times is still found by the name it started with.",
  nothing: "Nothing in this project has ever been called that.",
  truncated: "More matches exist than are shown. Narrow the term to see them.",
} as const;
