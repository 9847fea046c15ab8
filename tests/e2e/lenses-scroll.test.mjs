// The EVOLUTION lens of a folder of many files builds only the rows in sight (and six either
// side) and keeps the scroll range of all of them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

const FILES = 150;
const ROW = 34;
const OVERSCAN = 6;

let xvfb;
let app;
let folder;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "lenses-scroll" });
  folder = join(app.home.root, "many");
  mkdirSync(folder);
  for (let i = 0; i < FILES; i++) writeFileSync(join(folder, `note-${String(i).padStart(3, "0")}.txt`), `note ${i}\n`);
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const builtRows = () =>
  app.session.execute(`
    const scroll = document.querySelector(".evolution-scroll");
    const rows = document.querySelector(".evolution-rows");
    return {
      scrollTop: scroll.scrollTop,
      height: scroll.clientHeight,
      range: document.querySelector(".evolution-spacer").offsetHeight,
      top: rows.offsetTop,
      ids: [...rows.querySelectorAll(".lane")].map((l) => l.dataset.fileId),
    };`);

function expectedRange(scrollTop, height, count) {
  const first = Math.max(0, Math.floor(scrollTop / ROW) - OVERSCAN);
  const last = Math.max(first, Math.min(count, Math.ceil((scrollTop + height) / ROW) + OVERSCAN));
  return [first, last];
}

test("only the visible lanes and six either side are built, at their place in the scroll range", async () => {
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project");
  await clickButton(app.session, "Create and start watching");
  await waitForSelector(app.session, ".masthead");
  const projectId = (await app.session.invoke("list_projects")).value[0].id;
  await waitFor(
    "every file recorded",
    async () => (await app.session.invoke("get_project_stats", { projectId })).value.snapshot_count === FILES,
    60000,
  );

  await clickButton(app.session, "Evolution", { within: '[aria-label="Reading of the history"]' });
  await waitForSelector(app.session, ".lane");
  const lanes = (await app.session.invoke("get_project_evolution", { projectId })).value.lanes.map((l) => l.file_id);
  assert.equal(lanes.length, FILES);

  // The lens starts from a visible height of 400 until it has measured the scroll area.
  const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
  const atTop = await waitFor("the rows in sight at the top", async () => {
    const rows = await builtRows();
    const [f, l] = expectedRange(0, rows.height, FILES);
    return rows.range === FILES * ROW && same(rows.ids, lanes.slice(f, l)) && rows;
  });
  let [first, last] = expectedRange(0, atTop.height, FILES);
  assert.ok(last < FILES, `the window shows fewer than ${FILES} rows (${atTop.height}px)`);
  assert.deepEqual(atTop.ids, lanes.slice(first, last));
  assert.equal(atTop.top, 0);

  // A real wheel turn over the lanes scrolls them; the built rows move with the offset.
  const area = await app.session.find(".evolution-scroll");
  await app.session.actions([
    {
      type: "wheel",
      id: "wheel",
      actions: [{ type: "scroll", origin: { "element-6066-11e4-a52e-4f735466cecf": area }, x: 0, y: 0, deltaX: 0, deltaY: 2000 }],
    },
  ]);
  const scrolled = await waitFor("the lanes to scroll", async () => {
    const rows = await builtRows();
    if (rows.scrollTop <= 0) return false;
    const [f, l] = expectedRange(rows.scrollTop, rows.height, FILES);
    return same(rows.ids, lanes.slice(f, l)) && rows;
  });
  [first, last] = expectedRange(scrolled.scrollTop, scrolled.height, FILES);
  assert.ok(first > 0);
  assert.deepEqual(scrolled.ids, lanes.slice(first, last));
  assert.equal(scrolled.top, first * ROW);
  // Two frames, so the screenshot shows the rows painted at the new offset.
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.session.screenshot(join(artefactDir(), "lenses-scroll.png"));
});
