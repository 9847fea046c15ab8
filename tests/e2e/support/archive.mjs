// Direct reads and damage of a test's archive: SQL through the sqlite3 shell (waiting on the
// program's own writes) and the path of a stored object.
import { execFileSync } from "node:child_process";
import { join } from "node:path";

/** Runs `statements` against the archive's database; resolves with the trimmed output. */
export function archiveSql(home, statements) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(home.archiveDir, "kelvoran.db"), statements])
    .toString()
    .trim();
}

/** Where the store keeps the bytes of `hash`. */
export function objectFile(home, hash) {
  return join(home.archiveDir, "objects", hash.slice(0, 2), hash.slice(2));
}
