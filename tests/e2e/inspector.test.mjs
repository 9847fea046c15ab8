// The file inspector in the real window over a real watched folder: a file's versions on the
// trail, a text version's preview, restoring an old version in place, as a copy and over an
// outside edit, and exporting a version to a chosen path.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, existsSync, ftruncateSync, mkdirSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { KEY, clickButton, pageText, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let folder;
let projectId;
/** The bytes of each recorded version of logo.png, oldest first. */
const logo = [];

/** A small PNG of one colour (ImageMagick), different bytes for every colour. */
function png(colour) {
  return execFileSync("convert", ["-size", "64x48", `xc:${colour}`, "-define", "png:exclude-chunks=date,time", "png:-"]);
}

/** A screenshot once the page has painted what the DOM holds; `reveal` is scrolled into view first. */
async function shot(name, reveal) {
  if (reveal) await session.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'start'});", [reveal]);
  await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await session.screenshot(join(artefactDir(), name));
}

async function invoke(name, args) {
  const answer = await session.invoke(name, args);
  if (!answer.ok) throw new Error(`${name} failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

/** Events of the project, newest first, straight from the archive. */
const events = () => invoke("get_project_events", { projectId, limit: 200 });

/** The recorded history of the file at `name` now, or null while it is not recorded. */
async function historyOf(name) {
  const state = await invoke("get_project_state_at", { projectId, timestamp: Date.now() + 60_000 });
  const file = state.find((f) => f.path === name);
  return file ? invoke("get_file_history", { fileId: file.file_id }) : null;
}

/** Writes a file into the watched folder and waits until its newest recorded version is that content. */
async function writeVersion(name, bytes, versionsBefore) {
  writeFileSync(join(folder, name), bytes);
  await waitFor(`version ${versionsBefore + 1} of ${name}`, async () => {
    const history = await historyOf(name);
    return history && history.snapshots.length === versionsBefore + 1;
  }, 15000);
}

const inspector = ".inspector";
const ordinal = () => session.execute("return document.querySelector('.inspector-ordinal')?.textContent ?? null;");
const activeFrame = () =>
  session.execute(
    `const frames = [...document.querySelectorAll('.trail-frame')];
     return frames.findIndex((f) => f.classList.contains('active'));`,
  );

/** "DEC 21 · 18:49:08" in local time, as the status bar shows an instant. */
function momentOf(t) {
  const d = new Date(t);
  const two = (n) => String(n).padStart(2, "0");
  const month = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"][d.getMonth()];
  return `${month} ${two(d.getDate())} · ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** Back to the live present, when the playhead stands in the past. */
async function returnToNow() {
  const past = await session.execute(
    "return [...document.querySelectorAll('.transport button')].some((b) => b.textContent.trim() === 'Return to now');",
  );
  if (past) await clickButton(session, "Return to now");
  await waitFor("the live present", () =>
    session.execute("return !document.querySelector('.status-viewing');"),
  );
}

/**
 * Opens the inspector on a file by clicking its plate in the STATE lens; with `bytes`, once the
 * plate stands at the version holding them.
 */
async function openPlate(name, bytes) {
  const mark = `plate-${name.replace(/\W/g, "")}`;
  const hash = bytes ? sha256(bytes) : "";
  await waitFor(`the plate of ${name}`, () =>
    session.execute(
      `const [name, hash, mark] = arguments;
       const plate = [...document.querySelectorAll('button.plate')].find(
         (p) => p.title.split('\\n')[0] === name && p.title.includes(hash));
       if (!plate) return false;
       plate.setAttribute('data-e2e', mark);
       return true;`,
      [name, hash, mark],
    ),
  );
  await session.click(`[data-e2e="${mark}"]`);
  await waitFor(`the inspector on ${name}`, () =>
    session.execute("return document.querySelector('.inspector-name')?.textContent === arguments[0];", [name]),
  );
}

async function closeInspector() {
  await session.click('.inspector button[aria-label="Close inspector"]');
  await waitForGone(session, inspector);
}

/** Clicks the frame at `index` (0 = oldest) and waits for it to become active. */
async function pickFrame(index) {
  await session.click(`.trail-strip > .trail-frame:nth-child(${index + 1})`);
  await waitFor(`frame ${index} active`, async () => (await activeFrame()) === index);
}

async function openRestore() {
  await clickButton(session, "Restore", { within: ".inspector-actions" });
  await waitForSelector(session, ".restore .restore-verdict, .restore .restore-error");
}

const restoreText = () => session.execute("return document.querySelector('.restore')?.innerText ?? '';");

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "inspector" });
  session = app.session;
  folder = join(app.home.root, "studio");
  mkdirSync(folder);

  logo.push(png("#c0392b"));
  writeFileSync(join(folder, "logo.png"), logo[0]);
  writeFileSync(join(folder, "notes.txt"), "First line of the notes.\n<b>not markup</b> & more\n");

  // The first-run screen: choose the folder and start watching it.
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitFor("the project", async () => {
    const projects = await invoke("list_projects");
    projectId = projects[0]?.id;
    return projectId;
  });
  await waitFor("the first version of logo.png", () => historyOf("logo.png"), 15000);
  logo.push(png("#27ae60"));
  await writeVersion("logo.png", logo[1], 1);
  logo.push(png("#2980b9"));
  await writeVersion("logo.png", logo[2], 2);
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("the inspector shows a file's versions on the trail and travels between them", async () => {
  await openPlate("logo.png", logo[2]);
  await waitForSelector(session, ".trail-frame");
  assert.equal((await session.findAll(".trail-frame")).length, 3);
  assert.equal(await ordinal(), "3 / 3");
  assert.equal(await activeFrame(), 2, "opening a plate shows the version it stands at, the newest");
  const trail = await session.execute("return document.querySelector('.trail').innerText;");
  assert.match(trail, /Kelvoran trail/i);
  assert.equal(await session.execute("return document.querySelector('.trail').getAttribute('aria-label');"), "Kelvoran trail");
  assert.match(trail, /3 versions/);
  assert.match(trail, /Click a frame to travel to it/);
  assert.ok(!trail.includes("sampled evenly"));

  const history = await historyOf("logo.png");
  const ids = history.snapshots.map((s) => s.id);
  const images = await session.execute(
    "return [...document.querySelectorAll('.trail-frame img')].map((i) => i.getAttribute('src'));",
  );
  assert.deepEqual(images.map((src) => src.split("/").slice(-3).join("/")), ids.map((id) => `thumb/trail/${id}`));
  const title = await session.execute("return document.querySelector('.trail-frame').title;");
  assert.match(title, /^Version 1 of 3\nrecorded [A-Z]{3} \d\d · \d\d:\d\d:\d\d\n\d+ B\nsha-256 [0-9a-f]{64}$/);

  // A click picks the oldest version: the viewer and the playhead follow it.
  await pickFrame(0);
  assert.equal(await ordinal(), "1 / 3");
  await waitFor("the viewer on the first version", () =>
    session.execute(
      "return document.querySelector('.inspector-viewer img')?.getAttribute('src')?.endsWith(arguments[0]);",
      [`/snapshot/${ids[0]}`],
    ),
  );
  await waitFor("the playhead at the picked version", () =>
    session.execute("return document.body.textContent.includes('Viewing ' + arguments[0]);", [momentOf(history.snapshots[0].created_at)]),
  );
  assert.equal(await session.execute("return document.querySelector('.inspector-viewer img').alt;"),
    await session.execute("return 'version recorded ' + document.querySelector('.inspector-moment').textContent;"));

  // The keyboard on the strip: Right, End, Home.
  await session.execute("document.querySelector('.trail-strip').focus();");
  await session.keys(KEY.RIGHT);
  await waitFor("the second version", async () => (await ordinal()) === "2 / 3");
  await session.keys(KEY.END);
  await waitFor("the newest version", async () => (await ordinal()) === "3 / 3");
  await session.keys(KEY.HOME);
  await waitFor("the oldest version", async () => (await ordinal()) === "1 / 3");

  // The picks above each moved the playhead too; the inspector settles on the last one picked.
  const facts = await waitFor("the first version's facts", async () => {
    const text = await session.execute("return document.querySelector('.inspector-facts')?.innerText ?? '';");
    return text.includes(history.snapshots[0].content_hash) ? text : null;
  });
  assert.equal(await ordinal(), "1 / 3");
  assert.match(facts, /SIZE/i);
  assert.match(facts, /image\/png/);
  const changeMode = await session.execute(
    `const button = [...document.querySelectorAll('.inspector-modes button')].find((b) => b.textContent === 'What changed');
     return button ? [button.disabled, button.title] : null;`,
  );
  assert.deepEqual(changeMode, [false, "Measure this version against the one before it"]);
  await waitFor("the first version's image", () =>
    session.execute(
      `const img = document.querySelector('.inspector-viewer img');
       return !!img && img.complete && img.naturalWidth > 0 && getComputedStyle(img).opacity === "1";`,
    ),
  );
  await shot("inspector-versions.png", ".inspector-viewer");
  await closeInspector();
});

test("a text version is shown as text, never as markup", async () => {
  // The last flow left the playhead at logo.png's first version, which may precede notes.txt.
  await returnToNow();
  await openPlate("notes.txt");
  await waitForSelector(session, ".text-preview-text");
  const preview = await session.execute("return document.querySelector('.text-preview-text').textContent;");
  assert.equal(preview, "First line of the notes.\n<b>not markup</b> & more\n");
  assert.equal(await session.execute("return document.querySelectorAll('.text-preview-text b').length;"), 0);
  await shot("inspector-text.png");
  await closeInspector();
});

test("a text version past the preview's limit ends truncated; binary bytes under a text name are not text", async () => {
  // The preview reads at most 512 KiB.
  const long = "a line of the long log\n".repeat(30_000);
  writeFileSync(join(folder, "long.log"), long);
  writeFileSync(join(folder, "blob.txt"), Buffer.from([0, 1, 2, 3, 0, 255, 254, 0, 7]));
  await waitFor("both recorded", async () => (await historyOf("long.log")) && (await historyOf("blob.txt")), 15000);
  await returnToNow();

  await openPlate("long.log");
  await waitForSelector(session, ".text-preview-text");
  const preview = await session.execute("return document.querySelector('.text-preview-text').textContent;");
  assert.ok(preview.endsWith("\n\n… truncated"), preview.slice(-60));
  assert.ok(preview.length < long.length);
  await closeInspector();

  await openPlate("blob.txt");
  await waitFor("the not-text note", () =>
    session.execute("return document.querySelector('.inspector-viewer')?.textContent === 'Not text9 B';"),
  );
  await closeInspector();
});

test("restoring an old version in place writes its bytes back and records a RESTORE", async () => {
  await session.execute(
    `window.__activity = [];
     window.__kelvoranBridge.listen("kelvoran://activity", (batch) => window.__activity.push(...batch.events));`,
  );
  await openPlate("logo.png");
  await pickFrame(0);
  await openRestore();
  const plan = await restoreText();
  assert.match(plan, /Restore this version/i);
  assert.match(plan, /Safe to restore/);
  assert.match(plan, /Whatever you choose, the versions recorded after this one stay exactly where they are\./);
  assert.ok(plan.includes("logo.png"));
  await shot("inspector-restore-plan.png", ".restore");

  await clickButton(session, "Restore", { within: ".restore-choices" });
  await waitForText(session, "The file on disk was replaced and re-read to confirm.");
  assert.ok(readFileSync(join(folder, "logo.png")).equals(logo[0]), "the old bytes are back on disk");
  await waitForText(session, "Restored logo.png and verified it on disk.");
  const done = await restoreText();
  assert.match(done, /Restored/i);
  assert.match(done, /The versions that came after are untouched\. This restore is now part of the timeline\./);
  await shot("inspector-restore-done.png", ".restore");

  const restores = (await events()).filter((e) => e.event_type === "RESTORE");
  assert.equal(restores.length, 1, "the archive holds the restore");
  assert.equal(restores[0].path, "logo.png");
  // The inspector reloads the history: the restore is a fourth version.
  await waitFor("four versions", () =>
    session.execute("return document.querySelectorAll('.trail-frame').length === 4;"));
  await waitFor("the restore reaching the page as activity", () =>
    session.execute("return window.__activity.some((e) => e.event_type === 'RESTORE');"), 10000);

  await clickButton(session, "Close", { within: ".restore" });
  await waitForGone(session, ".restore");
  await closeInspector();
});

test("restoring as a copy writes a new file and leaves the original untouched", async () => {
  await openPlate("logo.png");
  await pickFrame(1);
  await openRestore();
  const suggested = await session.execute("return document.querySelector('#restore-copy-path').value;");
  const history = await historyOf("logo.png");
  const plan = await invoke("plan_restore", { projectId, snapshotId: history.snapshots[1].id });
  assert.equal(suggested, plan.suggested_copy_path);
  assert.notEqual(suggested, "logo.png");

  await clickButton(session, "Write copy", { within: ".restore" });
  await waitForText(session, "Written as a new file. Nothing was replaced.");
  await waitForText(session, `Wrote a copy to ${suggested}.`);
  assert.ok(readFileSync(join(folder, suggested)).equals(logo[1]), "the copy holds the old bytes");
  assert.ok(readFileSync(join(folder, "logo.png")).equals(logo[0]), "the original is untouched");
  await clickButton(session, "Close", { within: ".restore" });
  await closeInspector();
});

test("an outside edit needs a deliberate overwrite", async () => {
  await invoke("stop_watching", { projectId });
  const outside = png("#8e44ad");
  writeFileSync(join(folder, "logo.png"), outside);

  await openPlate("logo.png");
  await pickFrame(1);
  await openRestore();
  await waitForText(session, "The file has changed outside KELVORAN");
  assert.equal(
    await session.execute(
      "return [...document.querySelectorAll('.restore-choices button')].some((b) => b.textContent.trim() === 'Restore');",
    ),
    false,
    "no in-place restore over a changed file",
  );
  await clickButton(session, "Replace it anyway…", { within: ".restore" });
  await waitForText(session, "This will overwrite what is on disk now. That content is not recorded anywhere, so it cannot be brought back.");
  await shot("inspector-restore-conflict.png", ".restore-verdict");
  await clickButton(session, "Overwrite anyway", { within: ".restore" });
  await waitForText(session, "The file on disk was replaced and re-read to confirm.");
  assert.ok(readFileSync(join(folder, "logo.png")).equals(logo[1]));
  await clickButton(session, "Close", { within: ".restore" });
  await closeInspector();
  await invoke("start_watching", { projectId });
});

test("exporting a version writes its exact bytes where the save chooser points", async () => {
  const destination = join(app.home.root, "exported-logo.png");
  await openPlate("logo.png");
  await pickFrame(2);
  app.home.answerDialogs(destination);
  await clickButton(session, "Export this version", { within: ".inspector-actions" });
  await waitFor("the exported file", () => existsSync(destination));
  await waitForText(session, `to ${destination}`);
  assert.ok(readFileSync(destination).equals(logo[2]));
  assert.match(await pageText(session), new RegExp(`Exported \\d+ B to ${destination.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`));
  assert.equal(app.home.messages().at(-1).kind, "choose_save_path");

  // A cancelled chooser shows nothing and gives the button back.
  app.home.answerDialogs(null);
  await clickButton(session, "Export this version", { within: ".inspector-actions" });
  await waitFor("the cancelled chooser", () => app.home.messages().filter((m) => m.kind === "choose_save_path").length === 2);
  await waitForSelector(session, ".inspector-actions button:not(:disabled)");
  await closeInspector();
});

test("a version recorded without its content can be neither restored nor exported", async () => {
  // One byte over the largest object the archive keeps, sparse so it takes no disk.
  await returnToNow();
  const huge = openSync(join(folder, "huge.png"), "w");
  ftruncateSync(huge, 256 * 1024 * 1024 + 1);
  closeSync(huge);
  await waitFor("the unretained version", async () => (await historyOf("huge.png"))?.snapshots?.length === 1, 30000);
  await openPlate("huge.png");
  const actions = await session.execute(
    `return [...document.querySelectorAll(".inspector-actions button")].map((b) => [b.textContent.trim(), b.disabled, b.title]);`,
  );
  assert.deepEqual(actions, [
    ["Restore", true, "This version's content was not retained"],
    ["Export this version", true, "This version's content was not retained"],
  ]);
  assert.match(await session.execute("return document.querySelector('.inspector-viewer').textContent;"), /not retained/);
  await closeInspector();
});
