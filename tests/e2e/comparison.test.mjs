// The inspector's "What changed" in the real window over a real watched folder: two PNG versions
// with their difference image and gauge, a text edit's hunks, the partner chooser and the
// comparison cache, identical content, a PNG against an SVG, and a difference image that fails
// to load.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let folder;
let projectId;

/** A 64x48 PNG of one colour, with an optional rectangle of another (ImageMagick). */
function png(colour, rectangle) {
  const draw = rectangle ? ["-fill", rectangle.colour, "-draw", `rectangle ${rectangle.box}`] : [];
  return execFileSync("convert", ["-size", "64x48", `xc:${colour}`, ...draw, "-define", "png:exclude-chunks=date,time", "png:-"]);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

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

async function historyOf(name) {
  const state = await invoke("get_project_state_at", { projectId, timestamp: Date.now() + 60_000 });
  const file = state.find((f) => f.path === name);
  return file ? invoke("get_file_history", { fileId: file.file_id }) : null;
}

async function writeVersion(name, bytes, versionsBefore) {
  writeFileSync(join(folder, name), bytes);
  await waitFor(`version ${versionsBefore + 1} of ${name}`, async () => {
    const history = await historyOf(name);
    return history && history.snapshots.length === versionsBefore + 1;
  }, 15000);
}

async function returnToNow() {
  const past = await session.execute(
    "return [...document.querySelectorAll('.transport button')].some((b) => b.textContent.trim() === 'Return to now');",
  );
  if (past) await clickButton(session, "Return to now");
  await waitFor("the live present", () => session.execute("return !document.querySelector('.status-viewing');"));
}

/** Opens the inspector on a file by clicking its plate in the STATE lens. */
async function openPlate(name) {
  await returnToNow();
  const mark = `plate-${name.replace(/\W/g, "")}`;
  await waitFor(`the plate of ${name}`, () =>
    session.execute(
      `const [name, mark] = arguments;
       const plate = [...document.querySelectorAll('button.plate')].find((p) => p.title.split('\\n')[0] === name);
       if (!plate) return false;
       plate.setAttribute('data-e2e', mark);
       return true;`,
      [name, mark],
    ),
  );
  await session.click(`[data-e2e="${mark}"]`);
  await waitFor(`the inspector on ${name}`, () =>
    session.execute("return document.querySelector('.inspector-name')?.textContent === arguments[0];", [name]),
  );
  await waitForSelector(session, ".trail-frame");
}

async function closeInspector() {
  await session.click('.inspector button[aria-label="Close inspector"]');
  await waitForGone(session, ".inspector");
}

const ordinal = () => session.execute("return document.querySelector('.inspector-ordinal')?.textContent ?? null;");

async function pickFrame(index, count) {
  await session.click(`.trail-strip > .trail-frame:nth-child(${index + 1})`);
  await waitFor(`frame ${index} active`, async () => (await ordinal()) === `${index + 1} / ${count}`);
}

/** Records every compare_snapshots call the page sends, at the transport below the bridge. */
async function watchComparisons() {
  await session.execute(
    `if (!window.__comparisons) {
       const handler = window.webkit.messageHandlers.kelvoran;
       const post = handler.postMessage.bind(handler);
       window.__held = [window.webkit.messageHandlers, handler];
       window.__comparisons = [];
       handler.postMessage = (message) => {
         const call = JSON.parse(message);
         if (call.cmd === "compare_snapshots") window.__comparisons.push(JSON.parse(call.args));
         return post(message);
       };
     }`,
  );
}
const comparisonsSent = () => session.execute("return window.__comparisons.slice();");

async function openChange() {
  await clickButton(session, "What changed", { within: ".inspector-modes" });
  await waitForSelector(session, ".change-analysis, .comparison-error, .comparison-note");
}

/** Chooses a partner in the chooser as a person would: the select's value, then its change event. */
async function choosePartner(id) {
  await session.execute(
    `const select = document.querySelector('select[aria-label="Version to compare against"]');
     select.value = arguments[0];
     select.dispatchEvent(new Event('change', { bubbles: true }));`,
    [id],
  );
}

const layerVisible = (name) =>
  session.execute(
    "return getComputedStyle(document.querySelector(`.image-diff-layer[data-layer=\"${arguments[0]}\"]`)).visibility === 'visible';",
    [name],
  );

const logo = [
  png("#c0392b"),
  png("#c0392b", { colour: "#2980b9", box: "0,0 31,23" }),
  png("#27ae60"),
];
const notes = ["alpha\nbeta\ngamma\n<b>not markup</b>\n", "alpha\nBETA\ngamma\n<b>not markup</b>\ndelta\n"];
const same = [png("#8e44ad"), png("#f1c40f")];
const broken = [Buffer.from("not an image, first"), Buffer.from("not an image, second")];
const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#16a085"/></svg>\n';

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "comparison" });
  session = app.session;
  folder = join(app.home.root, "studio");
  mkdirSync(folder);
  writeFileSync(join(folder, "logo.png"), logo[0]);
  writeFileSync(join(folder, "notes.txt"), notes[0]);
  writeFileSync(join(folder, "same.png"), same[0]);
  writeFileSync(join(folder, "pic.png"), png("#d35400"));
  writeFileSync(join(folder, "broken.png"), broken[0]);
  writeFileSync(join(folder, "single.md"), "only one version\n");

  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitFor("the project", async () => {
    projectId = (await invoke("list_projects"))[0]?.id;
    return projectId;
  });
  for (const name of ["logo.png", "notes.txt", "same.png", "pic.png", "broken.png", "single.md"]) {
    await waitFor(`the first version of ${name}`, () => historyOf(name), 15000);
  }
  await writeVersion("logo.png", logo[1], 1);
  await writeVersion("logo.png", logo[2], 2);
  await writeVersion("notes.txt", notes[1], 1);
  await writeVersion("same.png", same[1], 1);
  await writeVersion("same.png", same[0], 2);
  await writeVersion("broken.png", broken[1], 1);
  // The same file identity under a new name and format.
  renameSync(join(folder, "pic.png"), join(folder, "pic.svg"));
  await waitFor("pic.svg", () => historyOf("pic.svg"), 15000);
  await writeVersion("pic.svg", svg, 1);
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("two PNG versions: the difference image, the layers and the gauge", async () => {
  const history = await historyOf("logo.png");
  const ids = history.snapshots.map((s) => s.id);
  await openPlate("logo.png");
  await watchComparisons();
  await pickFrame(1, 3);
  await openChange();
  await waitForSelector(session, ".image-diff");
  const [sent] = await comparisonsSent();
  assert.deepEqual(sent, { beforeSnapshotId: ids[0], afterSnapshotId: ids[1] });

  // DIFFERENCE is the first layer shown, with the rendered image loaded.
  assert.equal(await layerVisible("DIFFERENCE"), true);
  assert.equal(await layerVisible("BEFORE"), false);
  await waitFor("the difference image", () =>
    session.execute(
      `const img = document.querySelector('.image-diff-layer[data-layer="DIFFERENCE"] img');
       return !!img && img.complete && img.naturalWidth > 0;`,
    ),
  );
  const diff = await session.execute(
    "const img = document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] img'); return [img.getAttribute('src'), img.alt];",
  );
  assert.deepEqual(diff, [`kelvoran://localhost/diff/${ids[0]}/${ids[1]}`, "rendered difference between the two versions"]);
  const legend = await session.execute("return document.querySelector('.image-diff-legend').innerText;");
  assert.match(legend, /changed/);
  assert.match(legend, /unchanged/);
  assert.match(legend, /Brightness follows how far each pixel moved/);
  assert.equal(
    await session.execute("return document.querySelector('[aria-label=\"Comparison mode\"]').innerText.replace(/\\s+/g, ' ').trim();"),
    "BEFORE AFTER DIFFERENCE",
  );

  // The gauge: the score as the engine measured it, a tick at each band but the first.
  const answer = await invoke("compare_snapshots", { beforeSnapshotId: ids[0], afterSnapshotId: ids[1] });
  const score = answer.image.visual_change_score;
  assert.ok(score > 0);
  assert.equal(await session.execute("return document.querySelector('.visual-gauge .gauge-bar').getAttribute('aria-label');"), `${score} out of 100`);
  const ticks = await session.execute("return [...document.querySelectorAll('.visual-gauge .gauge-tick')].map((t) => t.title);");
  assert.deepEqual(ticks, ["MINIMAL: 3–15", "MINOR: 16–40", "SUBSTANTIAL: 41–70", "MAJOR: 71–100"]);
  const analysis = await session.execute("return document.querySelector('.change-analysis').innerText;");
  assert.ok(analysis.includes(answer.image.magnitude));
  assert.ok(analysis.includes(`${score} / 100`));
  assert.ok(analysis.includes(answer.image.derivation));
  assert.match(analysis, /Where it changed/i);
  assert.match(analysis, /TOP LEFT/);
  assert.ok(analysis.includes("Positions only. KELVORAN measures where pixels moved; it does not know what is in them."));
  assert.ok(analysis.includes("64 × 48"));
  await shot("comparison-image-difference.png", ".image-diff-layers");
  await shot("comparison-image-analysis.png", ".change-analysis");

  // BEFORE shows the earlier version's own bytes and its moment and size.
  await clickButton(session, "BEFORE", { within: ".image-diff-layers" });
  await waitFor("the BEFORE layer", () => layerVisible("BEFORE"));
  await waitFor("the DIFFERENCE layer hidden once the cross-fade ends", async () => !(await layerVisible("DIFFERENCE")));
  const beforeImage = await session.execute(
    "return document.querySelector('.image-diff-layer[data-layer=\"BEFORE\"] img').getAttribute('src');",
  );
  assert.ok(beforeImage.endsWith(`/snapshot/${ids[0]}`));
  const beforeLegend = await session.execute("return document.querySelector('.image-diff-legend').innerText.trim();");
  assert.match(beforeLegend, /^[A-Z]{3} \d\d · \d\d:\d\d:\d\d · \d+ B$/);
  assert.ok(beforeLegend.endsWith(` · ${history.snapshots[0].size} B`), beforeLegend);
  await clickButton(session, "AFTER", { within: ".image-diff-layers" });
  await waitFor("the AFTER layer", () => layerVisible("AFTER"));
  await shot("comparison-image-after.png", ".image-diff-layers");
});

test("choosing a later partner still sends the earlier version first; returning to a pair asks nothing", async () => {
  const ids = (await historyOf("logo.png")).snapshots.map((s) => s.id);
  const sentBefore = (await comparisonsSent()).length;
  const options = await session.execute(
    "return [...document.querySelectorAll('select[aria-label=\"Version to compare against\"] option')].map((o) => [o.value, o.textContent]);",
  );
  assert.deepEqual(options.map(([value]) => value), [ids[0], ids[2]], "every version but the active one");
  assert.match(options[0][1], /^01 · [A-Z]{3} \d\d · \d\d:\d\d:\d\d$/);
  assert.match(options[1][1], /^03 · /);

  await choosePartner(ids[2]);
  await waitFor("the comparison with the later version", async () => (await comparisonsSent()).length === sentBefore + 1);
  assert.deepEqual((await comparisonsSent()).at(-1), { beforeSnapshotId: ids[1], afterSnapshotId: ids[2] });
  await waitFor("the new pair's difference image", () =>
    session.execute(
      "return document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] img')?.getAttribute('src')?.endsWith(arguments[0]);",
      [`/diff/${ids[1]}/${ids[2]}`],
    ),
  );
  assert.equal(await layerVisible("DIFFERENCE"), true, "a new pair starts on DIFFERENCE");

  // "Previous" goes back to the version before, compared already: nothing is sent.
  await clickButton(session, "Previous", { within: ".comparison-against" });
  await waitFor("the first pair again", () =>
    session.execute(
      "return document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] img')?.getAttribute('src')?.endsWith(arguments[0]);",
      [`/diff/${ids[0]}/${ids[1]}`],
    ),
  );
  assert.equal(await session.execute("return [...document.querySelectorAll('.comparison-against button')].length;"), 0);
  await choosePartner(ids[2]);
  await waitFor("the later pair again", () =>
    session.execute("return document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] img')?.getAttribute('src')?.endsWith(arguments[0]);", [`/diff/${ids[1]}/${ids[2]}`]),
  );
  assert.equal((await comparisonsSent()).length, sentBefore + 1, "cached pairs are shown without a request");

  // The chosen partner becomes the active version: it is measured against the one before it.
  const diffSource = () =>
    session.execute("return document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] img')?.getAttribute('src') ?? '';");
  await pickFrame(2, 3);
  await waitFor("the pair of the second and third versions", async () => (await diffSource()).endsWith(`/diff/${ids[1]}/${ids[2]}`));
  assert.equal(await session.execute("return document.querySelectorAll('.comparison-against button').length;"), 0);
  assert.equal((await comparisonsSent()).length, sentBefore + 1);

  // From the first version the chosen third one is the later of the pair; "Previous" then leaves
  // nothing before it to compare against.
  await pickFrame(0, 3);
  await waitFor("the pair of the first and third versions", async () => (await diffSource()).endsWith(`/diff/${ids[0]}/${ids[2]}`));
  assert.deepEqual((await comparisonsSent()).at(-1), { beforeSnapshotId: ids[0], afterSnapshotId: ids[2] });
  await clickButton(session, "Previous", { within: ".comparison-against" });
  await waitForText(session, "This is the first recorded version, so there is nothing before it to compare against.");
  await closeInspector();
});

test("a text edit: hunks with their anchors and signs, the line gauge, text never markup", async () => {
  await openPlate("notes.txt");
  await openChange();
  await waitForSelector(session, ".text-diff-line");
  const rows = await session.execute(
    `return [...document.querySelectorAll('.text-diff-line')].map((row) =>
       [...row.children].map((cell) => cell.textContent));`,
  );
  assert.deepEqual(rows, [
    ["1", "1", " ", "alpha"],
    ["2", "", "−", "beta"],
    ["", "2", "+", "BETA"],
    ["3", "3", " ", "gamma"],
    ["4", "4", " ", "<b>not markup</b>"],
    ["", "5", "+", "delta"],
  ]);
  assert.equal(await session.execute("return document.querySelectorAll('.text-diff b').length;"), 0);
  assert.deepEqual(await session.execute("return [...document.querySelectorAll('.text-diff-anchor')].map((a) => a.textContent);"), ["@ 1 → 1"]);
  const added = await session.execute("return getComputedStyle(document.querySelector('.text-diff-line.added')).color;");
  assert.equal(added, "rgb(111, 211, 164)");
  const analysis = await session.execute("return document.querySelector('.change-analysis').innerText;");
  assert.match(analysis, /3 LINES/);
  assert.match(analysis, /\+2\s+−1/);
  assert.match(analysis, /Myers line diff over the two recorded versions/);
  assert.match(analysis, /Total lines\s+4 → 5/i);
  assert.match(analysis, /Rewritten\s+1/i);
  assert.equal(await session.execute("return document.querySelector('.image-diff');"), null);
  await shot("comparison-text.png", ".text-diff");
  await shot("comparison-text-analysis.png", ".change-analysis");
  await closeInspector();
});

test("identical content: the note, the size without a change, and still a difference image", async () => {
  const ids = (await historyOf("same.png")).snapshots.map((s) => s.id);
  await openPlate("same.png");
  await openChange();
  await waitForSelector(session, ".image-diff");
  await choosePartner(ids[0]);
  await waitForText(session, "These two versions have the same content hash. The bytes are identical, and the object store holds them once.");
  const facts = await session.execute("return [...document.querySelectorAll('.change-analysis > .change-facts dt')].map((d) => d.textContent);");
  assert.deepEqual(facts, ["Earlier", "Later", "Size"]);
  const analysis = await session.execute("return document.querySelector('.change-analysis').innerText;");
  assert.match(analysis, /NEGLIGIBLE/);
  assert.match(analysis, /0 \/ 100/);
  await waitFor("the difference image of identical content", () =>
    session.execute(
      `const img = document.querySelector('.image-diff-layer[data-layer="DIFFERENCE"] img');
       return !!img && img.complete && img.naturalWidth > 0 && img.getAttribute('src').endsWith(arguments[0]);`,
      [`/diff/${ids[0]}/${ids[2]}`],
    ),
  );
  await shot("comparison-identical.png", ".change-analysis");
  await closeInspector();
});

test("a PNG version against an SVG version: the vector line and no layers", async () => {
  const history = await historyOf("pic.svg");
  assert.deepEqual(history.snapshots.map((s) => s.extension), ["png", "svg"]);
  await openPlate("pic.svg");
  await openChange();
  await waitForText(session, "Vector images are displayed but not measured.");
  assert.equal(await session.execute("return document.querySelector('.image-diff-layers');"), null);
  assert.equal(await session.execute("return document.querySelector('.visual-gauge');"), null);
  await shot("comparison-vector.png", ".inspector-modes");
  await closeInspector();
});

test("a difference image that cannot be rendered shows so in the DIFFERENCE layer only", async () => {
  // The pair's measurement comes from the cache, as if measured earlier; its bytes do not decode,
  // so the difference image route fails.
  const logoIds = (await historyOf("logo.png")).snapshots.map((s) => s.id);
  const measured = await invoke("compare_snapshots", { beforeSnapshotId: logoIds[0], afterSnapshotId: logoIds[1] });
  const [hashA, hashB] = broken.map(sha256);
  const key = sha256(`${hashA}|${hashB}|2`);
  const payload = JSON.stringify(measured.image).replaceAll("'", "''");
  execFileSync("sqlite3", [
    join(app.home.archiveDir, "kelvoran.db"),
    `.timeout 5000`,
    `INSERT OR REPLACE INTO analysis_cache (cache_key, family, hash_a, hash_b, version, payload, created_at)
     VALUES ('${key}', 'COMPARISON', '${hashA}', '${hashB}', 2, '${payload}', 1);`,
  ]);

  await openPlate("broken.png");
  await openChange();
  await waitForText(session, "The difference could not be rendered");
  const inDifference = await session.execute(
    "return document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"]').innerText;",
  );
  assert.equal(inDifference.trim(), "The difference could not be rendered");
  for (const layer of ["BEFORE", "AFTER"]) {
    const text = await session.execute("return document.querySelector(`.image-diff-layer[data-layer=\"${arguments[0]}\"]`).innerText;", [layer]);
    assert.ok(!text.includes("could not be rendered"), layer);
  }
  const color = await session.execute(
    "return getComputedStyle(document.querySelector('.image-diff-layer[data-layer=\"DIFFERENCE\"] .comparison-error')).color;",
  );
  assert.equal(color, "rgb(255, 95, 86)");
  await shot("comparison-difference-failed.png", ".image-diff-layers");
  await closeInspector();
});

test("a file with one version has nothing to compare", async () => {
  await openPlate("single.md");
  const changeMode = await session.execute(
    `const button = [...document.querySelectorAll('.inspector-modes button')].find((b) => b.textContent === 'What changed');
     return [button.disabled, button.title];`,
  );
  assert.deepEqual(changeMode, [true, "There is only one recorded version"]);
  await closeInspector();
});
