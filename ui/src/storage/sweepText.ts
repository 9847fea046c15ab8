// The notice after "Run the sweep".
import type { GarbageCollectionResult } from "../ipc/maintenance";
import { plural } from "../format/format";

export const RUN_SWEEP = "Run the sweep";

export function sweptNotice(result: GarbageCollectionResult): string {
  let text = `Swept: ${result.objects_deleted} objects and ${result.orphans_deleted} untracked files removed.`;
  const kept = result.orphans_retained;
  if (kept > 0) {
    text += ` ${kept} untracked ${plural(kept, "file")} kept, too recent to be sure they are not a capture in progress.`;
  }
  return text;
}
