// The MEMORY lens in the real window: a recorded PNG found again by opening the same bytes from
// outside, its moment entered by click, Enter and Space, the corpus of selected projects, the
// index repaired after one of its rows was deleted, and a match recorded in another project than
// the one shown entered in that project; and a search the lens has left behind: another artifact
// chosen meanwhile, Stop or a closed lens during the catch-up, and the repair's busy state.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import {
  chooseLens,
  enterArchaeology,
  expectEnteredMoment as enteredMoment,
  openShelfItem,
  shot as shotOf,
} from "./support/archaeology.mjs";
import { archiveSql } from "./support/archive.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import {
  answerArrived,
  clickButton,
  holdAnswers,
  holdNextAnswer,
  KEY,
  pageText,
  painted,
  recordSentCommands,
  releaseAnswer,
  sentCommands,
  waitForGone,
  waitForSelector,
  waitForText,
} from "./support/page.mjs";
import { pngBytes } from "./support/png.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let outside;
const image = pngBytes(64, 40, [200, 120, 30]);

const sql = (statements) => archiveSql(app.home, statements);

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "archaeology-memory" });
  session = app.session;
  outside = join(app.home.root, "outside");
  mkdirSync(outside);
  const folder = join(app.home.root, "atlas");
  mkdirSync(folder);
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitForSelector(session, ".workspace");
  writeFileSync(join(folder, "poster.png"), image);
  await waitFor("the poster to be recorded", () => sql("SELECT COUNT(*) FROM snapshots WHERE stored = 1;") === "1", 30000);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const shot = (name) => shotOf(session, xvfb.display, name);

const anchors = () =>
  session.execute(
    `return [...document.querySelectorAll(".constellation__anchor")].map((a) => Number(a.getAttribute("data-x")));`,
  );

/** Opens archaeology on the outside copy (imported once, then chosen from the shelf) and searches. */
async function searchOutsideCopy(first) {
  await enterArchaeology(session);
  if (first) {
    const path = join(outside, "poster-copy.png");
    writeFileSync(path, image);
    app.home.answerDialogs(path);
    await clickButton(session, "Open an image");
  } else {
    await waitForSelector(session, ".arch-shelf-item");
    await session.click(".arch-shelf-item");
  }
  await waitForSelector(session, ".memory");
  await clickButton(session, "Search recorded memory");
  await waitForSelector(session, ".constellation__anchor");
}

const expectEnteredMoment = () =>
  enteredMoment(session, { recordedAt: Number(sql("SELECT created_at FROM snapshots LIMIT 1;")), project: "atlas" });

describe("the MEMORY lens", () => {
  test("the same bytes opened from outside are found in recorded memory", async () => {
    await searchOutsideCopy(true);
    await waitForText(session, "1 connection found in recorded memory.");
    const text = await pageText(session);
    assert.match(text, /The same bytes as this image/);
    assert.match(text, /ONE MOMENT/);
    assert.match(text, /What the search did/i);
    assert.deepEqual(await anchors(), [500]);
    await shot("archaeology-memory-found.png");
  });

  test("a click on the anchor enters the recorded moment", async () => {
    await session.execute(`document.querySelector(".constellation__anchor").scrollIntoView({ block: "center" });`);
    await session.click(".constellation__anchor rect");
    await expectEnteredMoment();
    await shot("archaeology-memory-entered.png");
  });

  for (const [name, key] of [
    ["Enter", KEY.ENTER],
    ["Space", KEY.SPACE],
  ]) {
    test(`${name} on the focused anchor enters the recorded moment`, async () => {
      await searchOutsideCopy(false);
      await session.execute(
        `const a = document.querySelector(".constellation__anchor"); a.scrollIntoView({ block: "center" }); a.focus();`,
      );
      const active = await session.execute(`return document.activeElement?.getAttribute("class") ?? null;`);
      assert.equal(active, "constellation__anchor", "the anchor holds the keyboard focus");
      await session.keys(key);
      await expectEnteredMoment();
    });
  }

  test("selected projects with none ticked disables the search", async () => {
    await clickButton(session, "Archaeology");
    await waitForSelector(session, ".arch-shelf-item");
    await session.click(".arch-shelf-item");
    await waitForSelector(session, ".memory");
    const searchDisabled = () =>
      session.execute(
        `return [...document.querySelectorAll(".memory .arch-action")].find((b) => b.textContent === "Search recorded memory").disabled;`,
      );
    assert.equal(await searchDisabled(), false);
    await session.click(".memory__corpus input[type=radio]:nth-of-type(1)");
    await session.execute(`document.querySelectorAll(".memory__corpus input[type=radio]")[1].click();`);
    await waitFor("the search to be disabled", async () => (await searchDisabled()) === true);
    await session.execute(`document.querySelector(".memory__ticks input[type=checkbox]").click();`);
    await waitFor("the search to be enabled", async () => (await searchDisabled()) === false);
    await shot("archaeology-memory-corpus.png");
  });

  test("a deleted index row is repaired from the index line", async () => {
    sql("DELETE FROM visual_index;");
    await session.execute(`[...document.querySelectorAll(".arch-lens")].find((b) => b.textContent === "EVIDENCE").click();`);
    await session.execute(`[...document.querySelectorAll(".arch-lens")].find((b) => b.textContent === "MEMORY").click();`);
    await waitForSelector(session, ".memory__repair");
    await shot("archaeology-memory-repair.png");
    await clickButton(session, "Repair the index");
    await waitForText(session, "Index repaired: 1 indexed, 0 stale entries removed. No recorded history was touched.");
    await waitForGone(session, ".memory__repair");
    assert.equal(sql("SELECT COUNT(*) FROM visual_index;"), "1");
  });
});

describe("a match in another project than the one shown", () => {
  // A checkerboard, far from the flat poster, recorded in a second project.
  const chart = pngBytes(48, 48, (x, y) => (((x >> 3) + (y >> 3)) % 2 ? [240, 236, 220] : [20, 40, 90]));
  const activeTab = () =>
    session.execute(`return document.querySelector(".project-tab.active")?.textContent ?? null;`);

  test("its moment is entered in its own project", async () => {
    await clickButton(session, "Archaeology");
    await waitForGone(session, ".archaeology");
    const harbor = join(app.home.root, "harbor");
    mkdirSync(harbor);
    app.home.answerDialogs(harbor);
    await session.click(".project-add");
    await waitForSelector(session, ".creation-screen");
    await clickButton(session, "Add a project");
    await clickButton(session, "Create and start watching");
    await waitForGone(session, ".creation-screen");
    writeFileSync(join(harbor, "chart.png"), chart);
    await waitFor("the chart to be recorded", () => sql("SELECT COUNT(*) FROM snapshots WHERE stored = 1;") === "2", 30000);
    await session.execute(
      `[...document.querySelectorAll(".project-switcher .project-tab")].find((b) => b.textContent === "atlas").click();`,
    );
    await waitFor("atlas to be shown", async () => (await activeTab()) === "atlas");

    await clickButton(session, "Archaeology");
    await waitForSelector(session, ".archaeology");
    const path = join(outside, "chart-copy.png");
    writeFileSync(path, chart);
    app.home.answerDialogs(path);
    await clickButton(session, "Open an image");
    await waitForSelector(session, ".memory");
    await session.execute(`document.querySelectorAll(".memory__corpus input[type=radio]")[0].click();`);
    await clickButton(session, "Search recorded memory");
    await waitForSelector(session, ".constellation__anchor");
    const chartAnchor = `[...document.querySelectorAll(".constellation__anchor")].find((a) => a.getAttribute("aria-label").startsWith("chart.png, "))`;
    await waitFor("the chart's anchor", () => session.execute(`return ${chartAnchor} !== undefined;`));
    assert.match(await pageText(session), /The same bytes as this image/);
    await shot("archaeology-memory-other-project.png");

    await session.execute(`const a = ${chartAnchor}; a.scrollIntoView({ block: "center" }); a.focus();`);
    await session.keys(KEY.ENTER);
    await waitForGone(session, ".archaeology");
    await waitForText(session, "Opened the recorded moment this match points at.");
    await waitForSelector(session, ".inspector");
    await waitFor("the harbor project to be shown", async () => (await activeTab()) === "harbor");
    const recorded = Number(
      sql("SELECT s.created_at FROM snapshots s JOIN files f ON f.id = s.file_id WHERE f.current_path = 'chart.png';"),
    );
    const shown = await session.execute(
      `return document.querySelector("[aria-valuenow]")?.getAttribute("aria-valuenow") ?? null;`,
    );
    assert.equal(Number(shown), recorded, "the playhead sits at the chart's recorded instant");
    assert.match(
      await session.execute(`return document.querySelector(".inspector")?.textContent ?? "";`),
      /chart\.png/,
      "the inspector shows the chart's version",
    );
    await shot("archaeology-memory-other-project-entered.png");
  });
});

const holdNext = (command) => holdNextAnswer(session, command);
const answered = (command) => answerArrived(session, command);
const release = (command) => releaseAnswer(session, command);
const searchesSent = async () => (await sentCommands(session, "search_memory")).length;
const searching = () =>
  session.execute(`return [...document.querySelectorAll(".memory .arch-stop")].some((b) => b.textContent === "Stop");`);
const searchEnded = () => waitFor("the search to end", async () => !(await searching()));
const progressPhase = () => session.execute(`return document.querySelector(".memory .arch-progress-phase")?.textContent ?? null;`);

describe("a search the lens has left behind", () => {
  before(async () => {
    await enterArchaeology(session);
    await recordSentCommands(session);
    await holdAnswers(session);
  });

  /** Presses the search with the answer to `held` kept from the page; resolves once the engine has answered. */
  async function searchHolding(held) {
    await holdNext(held);
    await clickButton(session, "Search recorded memory");
    await waitFor(`the engine's answer to ${held}`, () => answered(held), 30000);
  }

  test("choosing another artifact while the search runs drops its answer", async () => {
    await openShelfItem(app, "poster-copy.png");
    await searchHolding("search_memory");
    await openShelfItem(app, "chart-copy.png");
    await release("search_memory");
    await searchEnded();
    await painted(session);
    assert.equal(await session.execute(`return document.querySelectorAll(".memory__result, .constellation").length;`), 0);
    assert.doesNotMatch(await pageText(session), /The same bytes as this image/);
    await shot("archaeology-memory-switched.png");
  });

  test("Stop during the catch-up ends the work before the search starts", async () => {
    const searches = await searchesSent();
    await searchHolding("catch_up_memory_index");
    assert.equal(await progressPhase(), "STARTING");
    const stops = (await sentCommands(session, "cancel_memory_work")).length;
    await clickButton(session, "Stop", { within: ".memory" });
    await waitFor("the stop to be sent", async () => (await sentCommands(session, "cancel_memory_work")).length > stops);
    await release("catch_up_memory_index");
    await searchEnded();
    await waitForText(session, "The search was stopped before it finished.");
    assert.equal(await searchesSent(), searches, "no search was started");
    assert.equal(await session.execute(`return document.querySelectorAll(".constellation").length;`), 0);
    await shot("archaeology-memory-stopped.png");
  });

  test("closing the lens during the catch-up ends the work before the search starts", async () => {
    const searches = await searchesSent();
    await searchHolding("catch_up_memory_index");
    await chooseLens(session, "EVIDENCE");
    await release("catch_up_memory_index");
    await painted(session);
    assert.equal(await searchesSent(), searches, "no search was started");
    await chooseLens(session, "MEMORY");
  });

  test("the repair shows its progress and cannot be pressed twice", async () => {
    sql("DELETE FROM visual_index;");
    await chooseLens(session, "EVIDENCE");
    await chooseLens(session, "MEMORY");
    await waitForSelector(session, ".memory__repair");
    await holdNext("repair_memory_index");
    await clickButton(session, "Repair the index");
    await waitFor("the engine's answer to the repair", () => answered("repair_memory_index"), 30000);
    await waitFor("the repair's progress", async () => (await progressPhase()) === "INDEXING");
    assert.equal(await session.execute(`return document.querySelector(".memory__repair").disabled;`), true);
    assert.match(await session.execute(`return document.querySelector(".memory .arch-progress").textContent;`), / of 2/);
    await shot("archaeology-memory-repairing.png");
    await release("repair_memory_index");
    await waitForText(session, "Index repaired: 2 indexed, 0 stale entries removed. No recorded history was touched.");
    await waitForGone(session, ".memory .arch-progress");
  });
});
