// Which of the STATE lens's plates fade in as they are built.

import { useMemo, useRef } from "preact/hooks";
import type { PlateGroup } from "./stateGroups";

/** The length of a plate's fade-in (state.css `.plate-arrive`). */
const ARRIVAL_MS = 180;

/**
 * Whether a plate built now is a new arrival and fades in: its file was not in the previous state
 * (or not in that folder), and the state came in no longer ago than the fade lasts. A plate built
 * later, because the field was scrolled to it, shows at once.
 */
export function useArrivals(groups: readonly PlateGroup[]): (folder: string, fileId: string) => boolean {
  const previous = useRef<Map<string, string> | null>(null);
  return useMemo(() => {
    const before = previous.current;
    const folderOf = new Map<string, string>();
    for (const group of groups) for (const file of group.files) folderOf.set(file.file_id, group.folder);
    previous.current = folderOf;
    const since = performance.now();
    return (folder, fileId) => performance.now() - since < ARRIVAL_MS && before?.get(fileId) !== folder;
  }, [groups]);
}
