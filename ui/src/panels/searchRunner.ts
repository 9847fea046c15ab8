// When the search panel asks the engine, and which answer it keeps.
//
// Every change of the inputs restarts one 180 ms timer. When it fires, a blank text clears the
// result; otherwise a numbered request goes out, and only the answer of the latest request is
// kept, so a slow answer to an older term never replaces a newer one. A clear also outdates the
// requests still out, so a late answer cannot bring results back under an empty field.

import type { SearchResult } from "../ipc/types";
import { buildSearchQuery, isBlank, type SearchInputs } from "./searchQuery";

export const SEARCH_DEBOUNCE_MS = 180;

export interface SearchRunnerPorts {
  search: (query: ReturnType<typeof buildSearchQuery>) => Promise<SearchResult>;
  onResult: (result: SearchResult) => void;
  onFailure: (reason: unknown) => void;
  onClear: () => void;
}

export interface SearchRunner {
  /** The inputs changed: (re)start the timer for them. */
  change: (inputs: SearchInputs) => void;
  /** The panel closed: no timer fires and no answer is delivered any more. */
  dispose: () => void;
}

export function createSearchRunner(ports: SearchRunnerPorts, delayMs = SEARCH_DEBOUNCE_MS): SearchRunner {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let latest = 0;
  let disposed = false;

  const fire = (inputs: SearchInputs) => {
    timer = undefined;
    const request = ++latest;
    if (isBlank(inputs.text)) {
      ports.onClear();
      return;
    }
    let answer: Promise<SearchResult>;
    try {
      answer = ports.search(buildSearchQuery(inputs));
    } catch (reason) {
      answer = Promise.reject(reason);
    }
    answer.then(
      (result) => {
        if (!disposed && request === latest) ports.onResult(result);
      },
      (reason) => {
        if (!disposed && request === latest) ports.onFailure(reason);
      },
    );
  };

  return {
    change(inputs) {
      if (disposed) return;
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => fire(inputs), delayMs);
    },
    dispose() {
      disposed = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
