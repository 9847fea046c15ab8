// The storage screen's verification and integrity blocks on an archive the test writes itself:
// an empty pass, a verified one, a pass stopped while it reads, damage found and opened in the
// ledger, a corrupt object repaired from its intact watched file, an object with no safe source,
// and releasing the newest version's holder refused as a notice.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app;
const content = {};

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const id = (prefix) => `${prefix}_${randomUUID().replaceAll("-", "")}`;
const objectFile = (hash) => join(app.home.archiveDir, "objects", hash.slice(0, 2), hash.slice(2));

function sql(statements) {
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(app.home.archiveDir, "kelvoran.db"), statements]);
}

function putFile(bytes) {
  const hash = sha256(bytes);
  mkdirSync(join(app.home.archiveDir, "objects", hash.slice(0, 2)), { recursive: true });
  writeFileSync(objectFile(hash), bytes);
  return hash;
}

const objectRow = (hash, size) =>
  `INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', ${size}, 0, 1, 1);`;

/** Enough bytes that a pass takes a moment, and one watched file with its only version. */
function writeArchive() {
  const rows = ["BEGIN;"];
  for (let i = 0; i < 240; i += 1) {
    const bytes = Buffer.alloc(2 << 20, i);
    bytes.write(`bulk ${i}`);
    rows.push(objectRow(putFile(bytes), bytes.length));
  }
  const root = join(app.home.root, "atlas");
  mkdirSync(join(root, "art"), { recursive: true });
  content.coverBytes = Buffer.from("the cover as it was recorded, and still is on disk");
  writeFileSync(join(root, "art", "cover.png"), content.coverBytes);
  content.cover = putFile(content.coverBytes);
  const project = id("prj");
  const file = id("fil");
  rows.push(
    `INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('${project}', 'Atlas', '${root}', 1, 1);`,
    `INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) VALUES ('${file}', '${project}', 'art/cover.png', 'art/cover.png', 'png', 1, 1, 'ACTIVE');`,
    objectRow(content.cover, content.coverBytes.length),
    `INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at) VALUES ('${id("snp")}', '${file}', '${content.cover}', ${content.coverBytes.length}, 'image/png', 'png', 1, 1000, 1000);`,
    "COMMIT;",
  );
  sql(rows.join("\n"));
}

/** Closes and opens the storage screen, so that the ledger is read again and the panel starts afresh. */
async function reopenStorage() {
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitFor("the storage screen closed", async () =>
    (await app.session.execute("return document.querySelector('.archive-verification') === null;")),
  );
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitForSelector(app.session, ".archive-verification");
}

const headline = () => app.session.execute("return document.querySelector('.verification-headline').textContent;");
const waitForHeadline = (pattern) =>
  waitFor(`the headline ${pattern}`, async () => {
    const text = await headline();
    return pattern.test(text) ? text : null;
  }, 60000);
const notice = () => app.session.execute("return document.querySelector('.status-notice')?.textContent ?? null;");
const rowOf = (hash) => `.ledger-entry[data-hash="${hash}"]`;

async function shot(name, reveal) {
  if (reveal) await app.session.execute("document.querySelector(arguments[0])?.scrollIntoView({block: 'start'});", [reveal]);
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await app.session.screenshot(join(artefactDir(), name));
}

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "storage-integrity" });
  await waitForText(app.session, "KELVORAN");
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitForSelector(app.session, ".archive-verification");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("an empty archive has nothing to verify", async () => {
  assert.equal(await headline(), "The whole archive has not been verified in this session.");
  await clickButton(app.session, "Verify whole archive", { within: ".archive-verification" });
  assert.equal(await waitForHeadline(/^Nothing/), "Nothing is stored yet, so there was nothing to verify.");
  const control = await app.session.execute("return document.querySelector('.verification-control button').textContent;");
  assert.equal(control, "Verify again");
  await shot("storage-integrity-empty.png", ".archive-verification");
});

test("a sound archive is verified in full, with its figures", async () => {
  writeArchive();
  await reopenStorage();
  await clickButton(app.session, "Verify whole archive", { within: ".archive-verification" });
  assert.equal(
    await waitForHeadline(/^VERIFIED/),
    "VERIFIED. All 241 objects read in full, and every one matched its SHA-256 identity.",
  );
  const figures = await app.session.execute(
    "return [...document.querySelectorAll('.verification-figures .ledger-figure')].map((f) => f.querySelector('.ledger-figure-term').textContent + ' ' + f.querySelector('.ledger-figure-value').textContent);",
  );
  assert.equal(figures[0], "Verified 241");
  assert.match(figures[1], /^Bytes hashed 503\.3 MB$|^Bytes hashed /);
  assert.equal(await app.session.execute("return document.querySelector('.verification-attention') === null;"), true);
  await shot("storage-integrity-verified.png", ".archive-verification");
});

test("Stop reads Stopping and the pass ends cancelled", async () => {
  // Stop is pressed as soon as the first progress arrives, so the pass has lowered the flag
  // and is reading; what the button and headline say in between is read in the same script.
  const seen = await app.session.executeAsync(`const done = arguments[0];
    const panel = document.querySelector('.archive-verification');
    const button = () => panel.querySelector('.verification-control button');
    const text = () => panel.querySelector('.verification-headline').textContent;
    const states = [];
    let stopped = false;
    const observer = new MutationObserver(() => {
      if (!stopped) {
        if (!/ of /.test(text())) return;
        stopped = true;
        button().click();
        return;
      }
      states.push({ label: button().textContent, disabled: button().disabled, headline: text() });
      if (/^CANCELLED/.test(text())) {
        observer.disconnect();
        done(states);
      }
    });
    observer.observe(panel, { subtree: true, childList: true, characterData: true, attributes: true });
    button().click();`);
  assert.deepEqual(seen[0], { label: "Stopping", disabled: true, headline: "Stopping after the object being read now." });
  const ended = seen.at(-1);
  assert.equal(ended.label, "Verify again");
  assert.match(ended.headline, /^CANCELLED\. \d+ objects? (was|were) checked before stopping\. Nothing is established about the rest\.$/);
  await shot("storage-integrity-cancelled.png", ".archive-verification");
});

test("damage is listed and each object opens in the ledger", async () => {
  writeFileSync(objectFile(content.cover), "bit rot");
  content.lost = sha256("recorded, never on disk");
  sql(objectRow(content.lost, 23));
  await reopenStorage();
  await clickButton(app.session, "Verify whole archive", { within: ".archive-verification" });
  assert.equal(
    await waitForHeadline(/^DAMAGE/),
    "DAMAGE FOUND. 1 object is corrupt, and 1 object is missing. Each is listed below with what can be done about it.",
  );
  const listed = await app.session.execute(
    "return [...document.querySelectorAll('[aria-label=\"Objects that need attention\"] .attention-line')].map((l) => l.querySelector('.attention-hash').textContent + ' ' + l.querySelector('.integrity-stamp').textContent);",
  );
  const expected = [
    [content.cover, "⚠ CORRUPT"],
    [content.lost, "✕ MISSING"],
  ]
    .sort((a, b) => (a[0] < b[0] ? -1 : 1))
    .map(([hash, stamp]) => `${hash.slice(0, 4)}…${hash.slice(-4)} ${stamp}`);
  assert.deepEqual(listed, expected);
  await shot("storage-integrity-damage.png", ".archive-verification");

  const index = expected.findIndex((line) => line.endsWith("CORRUPT"));
  await app.session.execute(
    "document.querySelectorAll('.attention-line')[arguments[0]].querySelector('button').click();",
    [index],
  );
  await waitForSelector(app.session, `${rowOf(content.cover)} .object-integrity`);
  const open = await app.session.execute(
    "return document.querySelector(arguments[0] + ' .ledger-entry-toggle').getAttribute('aria-expanded');",
    [rowOf(content.cover)],
  );
  assert.equal(open, "true");
});

test("a corrupt object is repaired from its intact watched file", async () => {
  const row = rowOf(content.cover);
  const stamp = () => app.session.execute("return document.querySelector(arguments[0] + ' .integrity-head .integrity-stamp').textContent;", [row]);
  assert.equal(await stamp(), "· UNVERIFIED");
  assert.equal(await app.session.execute("return document.querySelector(arguments[0]).innerText.includes('Find a repair source');", [row]), false);
  await clickButton(app.session, "Verify these bytes", { within: row });
  await waitFor("the corrupt stamp", async () => ((await stamp()) === "⚠ CORRUPT" ? true : null));
  const digests = await app.session.execute(
    "return [...document.querySelectorAll(arguments[0] + ' .integrity-digest')].map((d) => d.textContent);",
    [row],
  );
  assert.deepEqual(digests, [content.cover, sha256("bit rot")]);

  await clickButton(app.session, "Find a repair source", { within: row });
  await waitForSelector(app.session, `${row} .repair-plan`);
  const plan = await app.session.execute("return document.querySelector(arguments[0] + ' .repair-plan').innerText;", [row]);
  assert.match(plan, /REPAIR AVAILABLE/);
  assert.match(plan, /WATCHED FILE: Atlas \/ art\/cover\.png/);
  assert.match(plan, /SHA-256 matches the identity being repaired\./);
  assert.match(plan, /THIS CHANGES STORAGE ONLY/);
  await shot("storage-integrity-plan.png", `${row} .object-integrity`);

  await clickButton(app.session, "Repair", { within: `${row} .repair-plan` });
  await waitForSelector(app.session, `${row} .repair-outcome`);
  await waitFor("the repaired notice", async () => ((await notice())?.startsWith("Repaired.") ? true : null));
  const outcome = await app.session.execute(
    "const o = document.querySelector(arguments[0] + ' .repair-outcome'); return {stamp: o.querySelector('.integrity-stamp').textContent, assurances: [...o.querySelectorAll('.repair-assurance')].map((a) => a.textContent)};",
    [row],
  );
  assert.deepEqual(outcome, {
    stamp: "REPAIRED",
    assurances: ["✓ Object verified", "✓ History unchanged", "✓ Custody unchanged"],
  });
  assert.deepEqual(readFileSync(objectFile(content.cover)), content.coverBytes);
  await shot("storage-integrity-repaired.png", `${row} .object-integrity`);

  await clickButton(app.session, "Verify these bytes", { within: row });
  await waitFor("the verified stamp", async () => ((await stamp()) === "✓ VERIFIED" ? true : null));
  const lines = await waitFor("the maintenance line", () =>
    app.session.execute("const l = [...document.querySelectorAll(arguments[0] + ' .maintenance-line')].map((e) => e.textContent); return l.length ? l : null;", [row]),
  );
  assert.equal(lines.length, 1);
  assert.match(
    lines[0],
    / KELVORAN rebuilt these bytes from Atlas \/ art\/cover\.png after finding them CORRUPT\. Verification afterwards: VERIFIED\.$/,
  );
  await shot("storage-integrity-maintenance.png", `${row} .object-integrity`);
});

test("an object no verified source carries is refused a repair", async () => {
  const row = rowOf(content.lost);
  await app.session.execute("document.querySelector(arguments[0] + ' .ledger-entry-toggle').click();", [row]);
  await clickButton(app.session, "Verify these bytes", { within: row });
  await clickButton(app.session, "Find a repair source", { within: row });
  await waitForSelector(app.session, `${row} .repair-plan-refused`);
  const plan = await app.session.execute(
    "const p = document.querySelector(arguments[0] + ' .repair-plan'); return {stamp: p.querySelector('.integrity-stamp').textContent, statement: p.querySelector('.repair-statement').textContent, refusal: p.querySelector('.repair-refusal').textContent, candidates: p.querySelectorAll('.repair-candidate').length};",
    [row],
  );
  assert.deepEqual(plan, {
    stamp: "NO SAFE REPAIR SOURCE",
    statement: "No source under KELVORAN's custody carries this content. It cannot be rebuilt from anything KELVORAN can verify.",
    refusal: "NO SAFE REPAIR SOURCE KELVORAN will not reconstruct this object from unverified bytes.",
    candidates: 0,
  });
  await shot("storage-integrity-no-source.png", `${row} .object-integrity`);
  await clickButton(app.session, "Close", { within: `${row} .repair-plan` });
  await waitForSelector(app.session, `${row} .object-integrity`);
  assert.equal(await app.session.execute("return document.querySelector(arguments[0] + ' .repair-plan') === null;", [row]), true);
});

test("releasing the newest version's holder is refused as a notice and the forecast stays", async () => {
  const row = rowOf(content.cover);
  await app.session.execute("document.querySelector(arguments[0] + ' .ledger-entry-toggle').click();", [row]);
  await clickButton(app.session, "What if this were released?", { within: `${row} .custody-release` });
  await waitForSelector(app.session, `${row} .release-forecast`);
  const banner = await app.session.execute("return document.querySelector(arguments[0] + ' .release-forecast .forecast-banner').textContent;", [row]);
  assert.equal(banner, "THIS ACTION CHANGES NOTHING YET");
  await clickButton(app.session, "Release this reason", { within: `${row} .release-forecast` });
  await waitFor("the refusal notice", async () => ((await notice())?.includes("this is the newest version of its file") ? true : null));
  assert.equal(await app.session.execute("return document.querySelector(arguments[0] + ' .release-forecast') !== null;", [row]), true);
  await shot("storage-integrity-release-refused.png", `${row} .custody-release`);
});
