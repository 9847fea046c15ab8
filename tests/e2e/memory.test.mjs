// The memory panel behind the masthead's Memory tool, on an archive whose old versions and
// object files the test writes itself: "Keep 30 days" previewed and confirmed, check then
// reclaim, and the missing-content anomaly after an object file is deleted.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomUUID } from "node:crypto";
import { mkdirSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app, session;
const DAY = 86_400_000;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const id = (prefix) => `${prefix}_${randomUUID().replaceAll("-", "")}`;

function sql(statements) {
  return execFileSync("sqlite3", ["-cmd", ".timeout 10000", join(app.home.archiveDir, "kelvoran.db"), statements])
    .toString()
    .trim();
}

const objectFile = (hash) => join(app.home.archiveDir, "objects", hash.slice(0, 2), hash.slice(2));

function putObject(bytes) {
  const hash = sha256(bytes);
  mkdirSync(join(app.home.archiveDir, "objects", hash.slice(0, 2)), { recursive: true });
  writeFileSync(objectFile(hash), bytes);
  sql(`INSERT OR IGNORE INTO objects (content_hash, size, ref_count, stored, created_at) VALUES ('${hash}', ${bytes.length}, 0, 1, 1);`);
  return hash;
}

/** A file of the project with one stored version per content, the given days ago. */
function oldFile(projectId, key, versions) {
  const file = id("fil");
  sql(`INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) VALUES ('${file}', '${projectId}', '${key}', '${key}', 'png', 1, 1, 'DELETED');`);
  const hashes = [];
  for (const [bytes, daysAgo] of versions) {
    const hash = putObject(bytes);
    const at = Date.now() - daysAgo * DAY;
    sql(`INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, created_at) VALUES ('${id("snp")}', '${file}', '${hash}', ${bytes.length}, 'image/png', 'png', 1, ${at}, ${at});`);
    hashes.push(hash);
  }
  return hashes;
}

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "memory" });
  session = app.session;
  const folder = join(app.home.root, "atlas");
  mkdirSync(folder);
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitForSelector(session, ".workspace");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

async function shot(name) {
  await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await session.screenshot(join(artefactDir(), name));
}

const cells = (scope) =>
  session.execute(
    `return Object.fromEntries([...document.querySelectorAll(arguments[0] + ' .memory-cell')].map((c) =>
       [c.querySelector('.memory-cell-label').textContent, c.querySelector('.memory-cell-value').textContent]));`,
    [scope],
  );
const notice = () => session.execute("return document.querySelector('.status-notice')?.textContent ?? '';");

async function openMemory() {
  await clickButton(session, "Memory", { within: ".masthead, .workspace" });
  await waitForSelector(session, ".memory-figures");
}

async function closeMemory() {
  await clickButton(session, "Close", { within: ".memory-panel" });
  await waitFor("the memory panel to close", async () => !(await session.execute("return !!document.querySelector('.memory-panel');")));
}

test("keeping 30 days previews the release, confirms in the danger style and tells what it did", async () => {
  const projectId = sql("SELECT id FROM projects LIMIT 1;");
  const [first, second, newest] = oldFile(projectId, "art/cover.png", [
    [Buffer.alloc(1000, 1), 200],
    [Buffer.alloc(2000, 2), 150],
    [Buffer.alloc(3000, 3), 120],
  ]);
  putObject(Buffer.alloc(500, 5)); // nothing holds it: the sweep after the release removes it too
  await openMemory();
  const figures = await session.execute(
    "return [...document.querySelectorAll('.memory-figure-label')].map((l) => l.textContent);",
  );
  assert.deepEqual(figures, ["Project history", "Unique content", "Deduplicated", "Reclaimable", "Index and caches"]);
  assert.equal(await session.execute("return document.querySelector('.memory-current-policy').textContent;"), "Keep everything");

  await clickButton(session, "Keep 30 days", { within: ".memory-choices" });
  await waitForSelector(session, ".memory-confirm");
  assert.deepEqual(await cells(".memory-confirm"), {
    "Versions released": "2",
    Reclaimable: "3.0 KB",
    "Kept as current": "1",
    "Shared, kept": "1",
    "Events removed": "0",
    "Also removed by the sweep that follows": "500 B",
  });
  const confirm = await session.execute(
    "const b = [...document.querySelectorAll('.memory-confirm button')].pop(); return {text: b.textContent, danger: b.classList.contains('btn-danger'), colour: getComputedStyle(b).color};",
  );
  assert.deepEqual(confirm, { text: "Release 2 versions", danger: true, colour: "rgb(255, 95, 86)" });
  await shot("memory-retention-preview.png");

  await clickButton(session, "Release 2 versions", { within: ".memory-confirm" });
  await waitFor("the release notice", async () => (await notice()) === "Released 2 old versions and reclaimed 3.5 KB.");
  await waitFor("the panel to reload with the new policy", async () =>
    (await session.execute("return document.querySelector('.memory-current-policy')?.textContent;")) === "Keep 30 days",
  );
  assert.equal(sql(`SELECT COUNT(*) FROM snapshots WHERE stored = 1;`), "1");
  assert.equal(sql(`SELECT value FROM settings WHERE key = 'retention.policy';`), "KEEP_DAYS:30");
  for (const [hash, present] of [[first, false], [second, false], [newest, true]]) {
    assert.equal(execFileSync("sh", ["-c", `test -f '${objectFile(hash)}' && echo yes || echo no`]).toString().trim(), present ? "yes" : "no");
  }
  await shot("memory-retention-applied.png");
  await closeMemory();
});

test("reclaim waits for a check, and a check shows what would go", async () => {
  putObject(Buffer.from("twenty bytes, unheld"));
  await openMemory();
  const reclaim = () =>
    session.execute(
      "const b = [...document.querySelectorAll('.memory-reclaim button')].find((x) => x.textContent === 'Reclaim'); return b ? {disabled: b.disabled, title: b.title} : null;",
    );
  assert.deepEqual(await reclaim(), { disabled: true, title: "Check first, so you can see what would go" });
  await clickButton(session, "Check", { within: ".memory-reclaim" });
  await waitFor("the check's figures", async () => (await cells(".memory-reclaim"))["Would remove"] === "1");
  assert.deepEqual(await cells(".memory-reclaim"), { "Would remove": "1", "Would free": "20 B" });
  assert.deepEqual(await reclaim(), { disabled: false, title: "Delete the content found above" });
  await shot("memory-check.png");
  await clickButton(session, "Reclaim", { within: ".memory-reclaim" });
  await waitFor("the reclaim notice", async () => (await notice()) === "Reclaimed 20 B from 1 object.");
  await waitFor("the real run's figures", async () => (await cells(".memory-reclaim")).Removed === "1");
  assert.equal((await reclaim()).disabled, true);
  await closeMemory();
});

test("a deleted object file of a kept version is reported as missing content", async () => {
  const projectId = sql("SELECT id FROM projects LIMIT 1;");
  const [kept] = oldFile(projectId, "art/logo.png", [[Buffer.alloc(700, 7), 1]]);
  sql(`UPDATE objects SET ref_count = 1 WHERE content_hash = '${kept}';`); // its counter is right
  unlinkSync(objectFile(kept));
  await openMemory();
  await waitForSelector(session, ".memory-anomaly");
  const anomalies = await session.execute(
    "return [...document.querySelectorAll('.memory-anomaly')].map((a) => [a.dataset.kind, a.querySelector('.memory-anomaly-label').textContent, a.querySelector('.memory-anomaly-sentence').textContent]);",
  );
  assert.deepEqual(anomalies, [
    [
      "MISSING_CONTENT",
      "✕ CONTENT GONE",
      "1 recorded version no longer has its content on disk. The record of what it was is intact.",
    ],
  ]);
  await waitForText(session, "KELVORAN memory");
  await shot("memory-anomaly.png");
});
