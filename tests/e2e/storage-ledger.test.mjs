// The storage ledger screen behind the top bar's Storage toggle, on an archive whose rows and
// object files the test writes itself: the groups and their texts, the 200-entry limit, the sweep
// preview, a held entry's holders, and withdrawing a preservation through the two-step confirm.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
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

function sql(statements) {
  execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(app.home.archiveDir, "kelvoran.db"), statements]);
}

function putFile(bytes) {
  const hash = sha256(bytes);
  const folder = join(app.home.archiveDir, "objects", hash.slice(0, 2));
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, hash.slice(2)), bytes);
  return hash;
}

const objectRow = (hash, size) =>
  `INSERT INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', ${size}, 0, 1, 1);`;
const setRow = (setId, label, at) =>
  `INSERT INTO preservation_sets VALUES ('${setId}', '${label}', 'MANUAL', 1, NULL, '[]', ${at});`;
const memberRow = (setId, hash, position) =>
  `INSERT INTO preservation_members VALUES ('${setId}', '${hash}', 1, ${position});`;

/** 250 reclaimable objects of 100 bytes, one untracked file, one missing object, held content. */
function writeArchive() {
  const rows = ["BEGIN;"];
  for (let i = 0; i < 250; i += 1) {
    const bytes = Buffer.from(`reclaimable ${String(i).padStart(4, "0")} `.padEnd(100, "."));
    rows.push(objectRow(putFile(bytes), 100));
  }
  putFile(Buffer.from("bytes a write left behind"));
  content.missing = sha256("recorded, never on disk");
  rows.push(objectRow(content.missing, 77));

  // 1536 bytes held by a kept version of art/cover.png in Atlas and by the preservation "Cover".
  const project = id("prj");
  const file = id("fil");
  content.held = putFile(Buffer.alloc(1536, 7));
  content.snapshot = id("snp");
  rows.push(
    `INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('${project}', 'Atlas', '/nowhere/atlas', 1, 1);`,
    `INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) VALUES ('${file}', '${project}', 'art/cover.png', 'art/cover.png', 'png', 1, 1, 'ACTIVE');`,
    objectRow(content.held, 1536),
    `INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at) VALUES ('${content.snapshot}', '${file}', '${content.held}', 1536, 'image/png', 'png', 1, 1000, 1000);`,
  );
  // "Cover" also keeps a content nothing else holds (present) and one whose bytes are gone.
  content.alone = putFile(Buffer.alloc(2048, 9));
  content.gone = sha256("preserved, never stored");
  rows.push(objectRow(content.alone, 2048));
  content.set = id("prs");
  rows.push(
    setRow(content.set, "Cover", 1700000000000),
    memberRow(content.set, content.held, 0),
    memberRow(content.set, content.alone, 1),
    memberRow(content.set, content.gone, 2),
  );
  rows.push("COMMIT;");
  sql(rows.join("\n"));
}

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "storage-ledger" });
  await waitForText(app.session, "KELVORAN");
  writeArchive();
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitForSelector(app.session, ".ledger-group");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

async function shot(name, reveal) {
  if (reveal) await app.session.execute("document.querySelector(arguments[0])?.scrollIntoView({block: 'start'});", [reveal]);
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await app.session.screenshot(join(artefactDir(), name));
}

const groups = () =>
  app.session.execute(`return [...document.querySelectorAll('.ledger-group')].map((g) => ({
      stamp: g.querySelector('.ledger-stamp').textContent,
      count: g.querySelector('.ledger-group-count').textContent,
      meaning: g.querySelector('.ledger-group-meaning').textContent,
      rows: g.querySelectorAll('.ledger-entry').length,
      more: g.querySelector('.ledger-more')?.textContent ?? null,
    }));`);

const rowOf = (hash) => `.ledger-entry[data-hash="${hash}"]`;

test("the groups stand in their order with their counts, texts and the 200-entry limit", async () => {
  const shown = await groups();
  assert.deepEqual(
    shown.map((g) => [g.stamp, g.count, g.rows, g.more]),
    [
      ["◻ RECLAIMABLE", "250", 200, "50 more not shown."],
      ["? UNTRACKED", "1", 1, null],
      ["⊘ MISSING", "2", 2, null],
      ["▣ HELD", "2", 2, null],
    ],
  );
  assert.equal(
    shown[0].meaning,
    "Nothing points at this content. A sweep may collect it, which is a separate action you have to run.",
  );
  const intro = await app.session.execute("return document.querySelector('.ledger-intro').textContent;");
  assert.equal(
    intro,
    "Every piece of content KELVORAN is storing, and why each one is still here. Nothing on this screen deletes anything until you run a sweep.",
  );
  const missingRows = await app.session.execute(
    "return [...document.querySelectorAll('.group-missing .entry-description')].map((e) => e.textContent);",
  );
  assert.deepEqual(missingRows.sort(), [
    "Known to KELVORAN and named by 1 reason, but its bytes are not on disk.",
    "Known to KELVORAN; its bytes are not on disk.",
  ]);
  const cost = await app.session.execute("return document.querySelector('.ledger-cost').innerText;");
  assert.match(cost, /Queries\s*4, fixed, does not grow with the archive/);
  await shot("storage-ledger-groups.png");
});

test("previewing a sweep shows the unchanged-yet block with what would become free", async () => {
  await clickButton(app.session, "Preview a sweep", { within: ".ledger-sweep" });
  await waitForSelector(app.session, ".sweep-forecast");
  const block = await app.session.execute(`const b = document.querySelector('.sweep-forecast');
    return {banner: b.querySelector('.forecast-banner').textContent,
            statement: b.querySelector('.forecast-statement').textContent,
            free: b.querySelector('.sweep-free').textContent};`);
  assert.equal(block.banner, "THIS ACTION CHANGES NOTHING YET");
  // The untracked file was just written, so a sweep would leave it: it is not counted.
  assert.equal(
    block.statement,
    "Nothing has been deleted. A sweep would free 250 objects and remove 0 untracked files. 2 known objects have no bytes on disk; a sweep does not restore those and does not remove their record.",
  );
  assert.equal(block.free, "24 kB would become free.");
  await shot("storage-ledger-sweep.png");
});

test("a held entry opens onto its holders grouped by kind", async () => {
  await app.session.execute(
    "document.querySelector(arguments[0]).querySelector('.ledger-entry-toggle').click();",
    [rowOf(content.held)],
  );
  await waitForSelector(app.session, `${rowOf(content.held)} .holder-kind`);
  const detail = await app.session.execute(`const row = document.querySelector(arguments[0]);
    return {size: row.querySelector('.entry-size').textContent,
            reasons: row.querySelector('.entry-reasons').textContent,
            kinds: [...row.querySelectorAll('.holder-kind-label')].map((e) => e.textContent),
            lines: [...row.querySelectorAll('.holder-text')].map((e) => e.textContent),
            whatIf: [...row.querySelectorAll('.what-if')].map((e) => e.textContent)};`, [rowOf(content.held)]);
  assert.deepEqual(detail, {
    size: "1.5 kB",
    reasons: "2 reasons",
    kinds: ["SNAPSHOT", "PRESERVATION"],
    lines: ["SNAPSHOT: art/cover.png in Atlas", "PRESERVATION: Cover in MANUAL"],
    whatIf: ["What if “Cover” were withdrawn?"],
  });
  await shot("storage-ledger-held-entry.png", rowOf(content.held));
});

test("a preservation is withdrawn through the forecast and its two-step confirm", async () => {
  await clickButton(app.session, "What if “Cover” were withdrawn?", { within: rowOf(content.held) });
  await waitForSelector(app.session, ".withdrawal-forecast");
  const panel = await app.session.execute(`const p = document.querySelector('.withdrawal-forecast');
    return {figures: [...p.querySelectorAll('.forecast-figure')].map((f) => [...f.children].map((c) => c.textContent).join(' ')),
            outlooks: [...p.querySelectorAll('.outlook-label')].map((e) => e.textContent),
            prospects: [...p.querySelectorAll('.prospect-line')].map((e) => e.textContent)};`);
  assert.deepEqual(panel.figures, ["Remain held 1", "Become exposed 2", "Would become collectible 2.0 kB"]);
  assert.deepEqual(panel.outlooks, ["! BECOMES EXPOSED", "= REMAINS HELD"]);
  assert.deepEqual(panel.prospects, [
    `${content.alone.slice(0, 12)} → Nothing else holds this.`,
    `${content.gone.slice(0, 12)} → Nothing else holds this.`,
    `${content.held.slice(0, 12)} → SNAPSHOT: art/cover.png in Atlas`,
  ]);
  await shot("storage-ledger-forecast.png", ".withdrawal-forecast");

  await clickButton(app.session, "Withdraw this preservation…", { within: ".withdrawal-forecast" });
  await waitForText(
    app.session,
    "Withdrawing removes this reason. It deletes nothing, content with no remaining reason becomes collectible at a sweep you run separately.",
  );
  await shot("storage-ledger-confirm.png", ".withdraw-confirm");
  await clickButton(app.session, "Withdraw “Cover”", { within: ".withdraw-confirm" });
  await waitFor("the withdrawn notice", async () =>
    (await app.session.execute("return document.querySelector('.status-notice')?.textContent ?? null;")) ===
    "Preservation withdrawn. Nothing was deleted.",
  );
  await waitForSelector(app.session, ".ledger-group");
  await waitFor("the reloaded ledger", async () => {
    const shown = await groups();
    return shown.find((g) => g.stamp === "▣ HELD")?.count === "1" ? shown : null;
  });
  const lines = await waitFor("the entry without the preservation", async () => {
    const found = await app.session.execute(
      "return [...document.querySelector(arguments[0])?.querySelectorAll('.holder-text') ?? []].map((e) => e.textContent);",
      [rowOf(content.held)],
    );
    return found.length === 1 ? found : null;
  });
  assert.deepEqual(lines, ["SNAPSHOT: art/cover.png in Atlas"]);
  const sets = execFileSync("sqlite3", [join(app.home.archiveDir, "kelvoran.db"), "SELECT COUNT(*) FROM preservation_sets;"]);
  assert.equal(String(sets).trim(), "0");
  const shown = await groups();
  assert.equal(shown.find((g) => g.stamp === "◻ RECLAIMABLE").count, "251", "the content only Cover held is now reclaimable");
  await shot("storage-ledger-withdrawn.png");
});
