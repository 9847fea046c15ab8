// "Run the sweep" on the storage ledger screen: previewed first, then run; a fresh untracked
// file is kept and said so, and the ledger is read again.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app, session;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const objectFile = (hash) => join(app.home.archiveDir, "objects", hash.slice(0, 2), hash.slice(2));

function putFile(bytes) {
  const hash = sha256(bytes);
  mkdirSync(join(app.home.archiveDir, "objects", hash.slice(0, 2)), { recursive: true });
  writeFileSync(objectFile(hash), bytes);
  return hash;
}

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "storage-sweep" });
  session = app.session;
  await waitForText(session, "KELVORAN");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const groupStamps = () =>
  session.execute("return [...document.querySelectorAll('.ledger-group .ledger-stamp')].map((s) => s.textContent);");
const notice = () => session.execute("return document.querySelector('.status-notice')?.textContent ?? '';");

test("the sweep removes what nothing holds, keeps a fresh untracked file and reloads the ledger", async () => {
  const reclaimable = [putFile(Buffer.from("nothing holds this one")), putFile(Buffer.from("nor this one"))];
  const rows = reclaimable.map(
    (hash) => `INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', 20, 0, 1, 1);`,
  );
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(app.home.archiveDir, "kelvoran.db"), rows.join("\n")]);
  const fresh = putFile(Buffer.from("a capture in progress"));

  await clickButton(session, "Storage", { within: ".top-bar" });
  await waitForSelector(session, ".ledger-group");
  assert.deepEqual(await groupStamps(), ["◻ RECLAIMABLE", "? UNTRACKED"]);
  await clickButton(session, "Preview a sweep", { within: ".ledger-sweep" });
  await waitForSelector(session, ".sweep-forecast .sweep-run");
  const width = await session.execute("return getComputedStyle(document.querySelector('.sweep-run')).borderTopWidth;");
  assert.equal(width, "2px");
  await session.screenshot(join(artefactDir(), "storage-sweep-preview.png"));

  await clickButton(session, "Run the sweep", { within: ".ledger-sweep" });
  await waitFor("the sweep's notice", async () =>
    (await notice()) ===
    "Swept: 2 objects and 0 untracked files removed. 1 untracked file kept, too recent to be sure they are not a capture in progress.",
  );
  await waitFor("the ledger read again", async () => JSON.stringify(await groupStamps()) === JSON.stringify(["? UNTRACKED"]));
  assert.equal(await session.execute("return !!document.querySelector('.sweep-forecast');"), false);
  for (const hash of reclaimable) assert.equal(existsSync(objectFile(hash)), false);
  assert.equal(existsSync(objectFile(fresh)), true);
  await session.screenshot(join(artefactDir(), "storage-sweep-done.png"));
});
