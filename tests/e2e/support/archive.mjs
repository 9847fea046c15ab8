// Writes into a test archive directly, beside the running program: object files at their
// addresses and rows through the sqlite3 tool (which waits for the program's lock).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** Runs SQL text on the archive's database of `home`. */
export function sql(home, statements) {
  return String(execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(home.archiveDir, "kelvoran.db"), statements]));
}

/** Writes `bytes` as the object file of their hash; returns the hash. */
export function putObjectFile(home, bytes) {
  const hash = sha256(bytes);
  const folder = join(home.archiveDir, "objects", hash.slice(0, 2));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, hash.slice(2)), bytes);
  return hash;
}

/** The objects row of a stored content. */
export const objectRow = (hash, size) =>
  `INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', ${size}, 0, 1, 1);`;
