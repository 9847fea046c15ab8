// Direct reads, writes and damage of a test's archive beside the running program: SQL through the
// sqlite3 shell (which waits on the program's lock) and object files at their addresses.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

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

/** Writes `bytes` as the object file of their hash; returns the hash. */
export function putObjectFile(home, bytes) {
  const hash = sha256(bytes);
  const file = objectFile(home, hash);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, bytes);
  return hash;
}

/** The objects row of a stored content. */
export const objectRow = (hash, size) =>
  `INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', ${size}, 0, 1, 1);`;
