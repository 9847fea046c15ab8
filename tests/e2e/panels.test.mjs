// The search panel and the activity log in the real window, over a real watched folder: files
// created, changed, renamed and deleted on disk, found again by every name they have had.
import assert from "node:assert/strict";
import { mkdirSync, renameSync, unlinkSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artefactDir } from "./support/app.mjs";
import { pngBytes as png } from "./support/png.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, KEY, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

const EVENT_RGB = {
  CREATE: "rgb(111, 211, 164)",
  MODIFY: "rgb(226, 177, 72)",
  DELETE: "rgb(255, 95, 86)",
  RENAME: "rgb(100, 166, 255)",
};

let xvfb, app, session, folder;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "panels" });
  session = app.session;
  folder = join(app.home.root, "brand");
  mkdirSync(folder);
  await openProject();
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** The first-run screen: choose the folder, keep its name, start watching. */
async function openProject() {
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitForSelector(session, ".workspace");
}

/** Rows of the log as {time, path, title, meta, glyph colour, selected}. */
function logRows() {
  return session.execute(`return [...document.querySelectorAll(".log-panel .log-row")].map((row) => ({
    time: row.querySelector(".log-time").textContent,
    path: row.querySelector(".log-path").textContent,
    title: row.querySelector(".log-path").title,
    struck: getComputedStyle(row.querySelector(".log-path bdi")).textDecorationLine,
    meta: [...row.querySelector(".log-meta").children].map((m) => m.textContent),
    word: row.querySelector(".log-meta").lastElementChild.textContent,
    glyph: getComputedStyle(row.querySelector(".log-glyph")).backgroundColor,
    height: row.getBoundingClientRect().height,
    selected: row.classList.contains("selected"),
  }));`);
}

function waitForLogRow(what, match) {
  return waitFor(what, async () => (await logRows()).find(match), 20000);
}

/** Groups of the search body as [title, [{name, former, meta, deleted}]]. */
function searchGroups() {
  return session.execute(`return [...document.querySelectorAll(".search-panel .search-group")].map((group) => [
    group.querySelector(".search-group-head").textContent,
    [...group.querySelectorAll(".search-hit")].map((hit) => ({
      name: hit.querySelector(".search-hit-name").textContent,
      former: hit.querySelector(".search-hit-former")?.textContent ?? null,
      formerTitle: hit.querySelector(".search-hit-former")?.title ?? null,
      meta: hit.querySelector(".search-hit-meta").textContent,
      deleted: getComputedStyle(hit.querySelector(".search-hit-name")).textDecorationLine,
      title: hit.title,
    })),
  ]);`);
}

/** A real click on the n-th element matching a selector (marked first, then clicked by that mark). */
async function clickNth(selector, n) {
  const marked = await session.execute(
    `const found = document.querySelectorAll(arguments[0])[arguments[1]];
     if (!found) return false;
     found.setAttribute("data-e2e", "nth");
     return true;`,
    [selector, n],
  );
  assert.ok(marked, `no ${selector} number ${n}`);
  await session.click('[data-e2e="nth"]');
  await session.execute('document.querySelector(\'[data-e2e="nth"]\')?.removeAttribute("data-e2e");');
}

function waitForButton(label) {
  return waitFor(`a button ${JSON.stringify(label)}`, () =>
    session.execute(
      'return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === arguments[0] && !b.disabled);',
      [label],
    ),
  );
}

const FIELD = '.search-panel input[aria-label="Search history"]';

/** Replaces the field's text with real key presses (select all, then type). */
async function typeInto(text) {
  await session.click(FIELD);
  await session.actions([
    {
      type: "key",
      id: "keyboard",
      actions: [
        { type: "keyDown", value: "\uE009" },
        { type: "keyDown", value: "a" },
        { type: "keyUp", value: "a" },
        { type: "keyUp", value: "\uE009" },
        { type: "keyDown", value: "\uE003" },
        { type: "keyUp", value: "\uE003" },
      ],
    },
  ]);
  if (text) await session.type(FIELD, text);
}

const logDays = () => session.execute('return [...document.querySelectorAll(".log-panel .log-day")].map((d) => d.textContent);');

test("the log lists what happened in the folder, with words and colours", async () => {
  await clickButton(session, "Log");
  await waitForSelector(session, ".log-panel");
  await waitForText(session, "Nothing recorded yet.\nCreate, edit or rename a file in the watched folder.");
  assert.equal(await session.text(".log-panel .log-count"), "none");

  writeFileSync(join(folder, "first-logo.png"), png(8, 8, [200, 40, 40]));
  await waitForLogRow("the creation", (r) => r.path === "first-logo.png" && r.word === "created");
  writeFileSync(join(folder, "first-logo.png"), png(12, 12, [40, 200, 40]));
  await waitForLogRow("the change", (r) => r.path === "first-logo.png" && r.word === "modified");
  renameSync(join(folder, "first-logo.png"), join(folder, "logo-v2.png"));
  await waitForLogRow("the first rename", (r) => r.path === "first-logo.png → logo-v2.png" && r.word === "renamed");
  renameSync(join(folder, "logo-v2.png"), join(folder, "brand.png"));
  await waitForLogRow("the second rename", (r) => r.path === "logo-v2.png → brand.png");
  writeFileSync(join(folder, "scrap.png"), png(4, 4, [10, 10, 200]));
  await waitForLogRow("the scrap's creation", (r) => r.path === "scrap.png" && r.word === "created");
  unlinkSync(join(folder, "scrap.png"));
  await waitForLogRow("the deletion", (r) => r.path === "scrap.png" && r.word === "deleted");

  const rows = await logRows();
  const byWord = Object.fromEntries(rows.map((r) => [r.word, r]));
  assert.equal(byWord.created.glyph, EVENT_RGB.CREATE);
  assert.equal(byWord.modified.glyph, EVENT_RGB.MODIFY);
  assert.equal(byWord.renamed.glyph, EVENT_RGB.RENAME);
  assert.equal(byWord.deleted.glyph, EVENT_RGB.DELETE);
  assert.equal(byWord.deleted.struck, "line-through");
  assert.equal(byWord.modified.struck, "none");
  const rename = rows.find((r) => r.path === "logo-v2.png → brand.png");
  assert.equal(rename.title, "logo-v2.png → brand.png");
  assert.deepEqual(rename.meta, ["renamed"], "a rename shows no size");
  assert.match(byWord.modified.meta.join("|"), /^\d+ B\|modified$/);
  for (const row of rows) {
    assert.match(row.time, /^\d\d:\d\d:\d\d$/);
    assert.equal(row.height, 26);
  }
  assert.equal(rows[0].word, "deleted", "newest first");
  assert.equal(rows.length, 6);
  assert.equal(await session.text(".log-panel .log-count"), "6 shown");
  assert.equal((await logDays()).length, 1);
  const look = await session.execute(`const row = document.querySelector(".log-panel .log-row");
    const meta = getComputedStyle(row.querySelector(".log-meta"));
    const day = getComputedStyle(document.querySelector(".log-panel .log-day"));
    const glyph = row.querySelector(".log-glyph").getBoundingClientRect();
    return {
      time: row.querySelector(".log-time").getBoundingClientRect().width,
      glyph: [glyph.width, glyph.height],
      meta: [meta.fontSize, meta.textTransform],
      day: [day.fontSize, day.backgroundColor, day.position],
    };`);
  assert.deepEqual(look, {
    time: 62,
    glyph: [7, 7],
    meta: ["9.5px", "uppercase"],
    day: ["9px", "rgb(16, 16, 19)", "sticky"],
  });
  await session.screenshot(join(artefactDir(), "panels-log.png"));
});

test("a file found by a scan shows its tag, under the day of its own modification time", async () => {
  // Unwatched, the file is only found by comparing the folder against the record.
  await clickButton(session, "Stop watching");
  await waitForButton("Start watching");
  const old = join(folder, "archive-cover.png");
  writeFileSync(old, png(6, 6, [90, 90, 90]));
  const twoDaysAgo = new Date(Date.now() - 2 * 86_400_000);
  utimesSync(old, twoDaysAgo, twoDaysAgo);
  await clickButton(session, "Rescan");
  const row = await waitForLogRow("the scanned file", (r) => r.path === "archive-cover.png");
  assert.deepEqual(row.meta.slice(0, 1), ["SCAN"]);
  assert.equal(row.word, "created");
  const tag = await session.execute(`const rows = [...document.querySelectorAll(".log-panel .log-row")];
    const row = rows.find((r) => r.querySelector(".log-path").textContent === "archive-cover.png");
    const tag = row.querySelector(".log-tag"); const s = getComputedStyle(tag);
    return [tag.title, s.color, s.borderTopColor, s.borderTopWidth, s.fontSize];`);
  assert.deepEqual(tag, [
    "Found by comparing the folder against the record. The change is real; the time shown is the file's own modification time, not a moment KELVORAN witnessed.",
    "rgb(226, 177, 72)",
    "rgb(226, 177, 72)",
    "1px",
    "8.5px",
  ]);
  const days = await logDays();
  assert.equal(days.length, 2, `two day headers: ${days}`);
  assert.notEqual(days[0], days[1]);
  const runs = await session.execute(`return [...document.querySelectorAll(".log-panel .log-run")].map((run) =>
    [...run.querySelectorAll(".log-path")].map((p) => p.textContent));`);
  assert.deepEqual(runs[1], ["archive-cover.png"], "the older day comes last");
  await session.screenshot(join(artefactDir(), "panels-log-days.png"));
  await clickButton(session, "Start watching");
  await waitForButton("Stop watching");
});

test("clicking a log row selects it", async () => {
  await clickNth(".log-panel .log-row", 2);
  // The event's file opens in the inspector; closing it shows the log with the row selected.
  await waitForGone(session, ".log-panel");
  await session.keys(KEY.ESCAPE);
  await waitForSelector(session, ".log-panel");
  const rows = await logRows();
  assert.deepEqual(rows.map((r) => r.selected), rows.map((_, i) => i === 2));
  const style = await session.execute(`const row = document.querySelectorAll(".log-panel .log-row")[2];
    const s = getComputedStyle(row); return [s.backgroundColor, s.borderLeftColor, s.borderLeftWidth];`);
  assert.deepEqual(style, ["rgb(22, 22, 26)", "rgb(255, 75, 40)", "2px"]);
  await session.screenshot(join(artefactDir(), "panels-log-selected.png"));
});

test('"/" opens the search with its field focused and the hint shown', async () => {
  await session.execute("document.activeElement?.blur();");
  await session.keys("/");
  await waitForSelector(session, FIELD);
  await waitFor("the field to take focus", () =>
    session.execute("return document.activeElement?.getAttribute('aria-label') === 'Search history';"),
  );
  const field = await session.execute(`const f = document.querySelector(arguments[0]);
    return [f.value, f.placeholder, f.spellcheck];`, [FIELD]);
  assert.deepEqual(field, ["", "Search every name, past and present", false]);
  await waitForText(session, "Names are searched across the whole history, a file renamed three times is still found by the name it started with.");
});

test("a file is found by its current name, its first name and a former name", async () => {
  await typeInto("brand");
  await waitFor("a hit on the current name", async () => (await searchGroups())[0]?.[0] === "Called this now");
  let groups = await searchGroups();
  assert.equal(groups.length, 1);
  const [now] = groups[0][1];
  assert.equal(now.name, "brand.png");
  assert.equal(now.former, null);
  assert.match(now.meta, /^current name · \d+v$/);
  assert.match(now.title, /^brand\.png\nfirst seen [A-Z]{3} \d\d · \d\d:\d\d:\d\d\nlast change [A-Z]{3} \d\d · \d\d:\d\d:\d\d$/);

  await typeInto("first-logo");
  await waitFor("a hit on the first name", async () => (await searchGroups())[0]?.[0] === "Was called this");
  groups = await searchGroups();
  assert.deepEqual(
    groups.map(([title, hits]) => [title, hits.map((h) => [h.name, h.former, h.formerTitle])]),
    [["Was called this", [["brand.png", "← first-logo.png", "first-logo.png"]]]],
  );
  assert.match(groups[0][1][0].meta, /^original name · [A-Z]{3} \d\d · \d+v$/);
  const former = await session.execute(`return getComputedStyle(document.querySelector(".search-panel .search-hit-former")).color;`);
  assert.equal(former, EVENT_RGB.RENAME);

  await typeInto("logo-v2");
  await waitFor("a hit on the former name", async () => (await searchGroups())[0]?.[1][0]?.former === "← logo-v2.png");
  groups = await searchGroups();
  assert.equal(groups[0][0], "Was called this");
  assert.match(groups[0][1][0].meta, /^former name · [A-Z]{3} \d\d · \d+v$/);
  await session.screenshot(join(artefactDir(), "panels-search.png"));
});

test("the event-type filter and the DELETED toggle narrow the search", async () => {
  await typeInto("scrap");
  await waitFor("the deleted file", async () => (await searchGroups())[0]?.[1][0]?.name === "scrap.png");
  assert.equal((await searchGroups())[0][1][0].deleted, "line-through");

  const filters = await session.execute(`return [...document.querySelectorAll('.search-panel [role=group][aria-label=Filters] button')]
    .map((b) => [b.textContent, b.title, b.getAttribute("aria-pressed")]);`);
  assert.deepEqual(filters, [
    ["ANY", "Any kind of change", "true"],
    ["MODIFY", "Only files that were ever modified", "false"],
    ["RENAME", "Only files that were ever renamed", "false"],
    ["DELETE", "Only files that were ever deleted", "false"],
    ["RESTORE", "Only files that were ever restored", "false"],
    ["DELETED", "Include files that no longer exist", "true"],
  ]);

  await clickButton(session, "RENAME", { within: ".search-panel" });
  await waitForText(session, "Nothing in this project has ever been called that.");
  await clickButton(session, "DELETE", { within: ".search-panel" });
  await waitFor("the deleted file again", async () => (await searchGroups())[0]?.[1][0]?.name === "scrap.png");
  await clickButton(session, "DELETED", { within: ".search-panel" });
  await waitForText(session, "Nothing in this project has ever been called that.");
  await clickButton(session, "DELETED", { within: ".search-panel" });
  await clickButton(session, "ANY", { within: ".search-panel" });
  await waitFor("the deleted file once more", async () => (await searchGroups())[0]?.[1][0]?.name === "scrap.png");
  await session.screenshot(join(artefactDir(), "panels-search-deleted.png"));
});

test("clearing the text removes the hits and shows the hint", async () => {
  await typeInto("brand");
  await waitFor("the hit", async () => (await searchGroups())[0]?.[1][0]?.name === "brand.png");
  await typeInto("");
  await waitForText(session, "Names are searched across the whole history, a file renamed three times is still found by the name it started with.");
  await waitForGone(session, ".search-panel .search-hit");
});

test("a refused search shows the engine's message as the error line, and the next answer clears it", async () => {
  await typeInto("brand");
  await waitFor("the hit", async () => (await searchGroups())[0]?.[1][0]?.name === "brand.png");
  // Set-up only: a term over the engine's 4096-byte limit, put in the field as one input.
  await session.execute(`const field = document.querySelector(arguments[0]);
    field.value = "x".repeat(4097);
    field.dispatchEvent(new Event("input", { bubbles: true }));`, [FIELD]);
  await waitForText(session, "query.text is too long: 4097 bytes, and the limit is 4096");
  const groups = await searchGroups();
  assert.equal(groups[0]?.[1][0]?.name, "brand.png", "the previous result stays shown");
  await typeInto("scrap");
  await waitFor("the next result", async () => (await searchGroups())[0]?.[1][0]?.name === "scrap.png");
  await waitForGone(session, ".search-panel .side-panel-error");
});

test("a hit opens its file in the inspector and closes the search", async () => {
  await typeInto("logo-v2");
  await waitFor("the hit", async () => (await searchGroups())[0]?.[1][0]?.name === "brand.png");
  await clickNth(".search-panel .search-hit", 0);
  await waitForGone(session, ".search-panel");
  await waitForSelector(session, ".inspector");
  await session.keys(KEY.ESCAPE);
  await waitForGone(session, ".inspector");
});

test("Escape in the field closes the search opened from the masthead", async () => {
  await clickButton(session, "Search");
  await waitForSelector(session, FIELD);
  await waitFor("the field to take focus", () =>
    session.execute("return document.activeElement?.getAttribute('aria-label') === 'Search history';"),
  );
  await session.keys(KEY.ESCAPE);
  await waitForGone(session, ".search-panel");
});

test('"f" opens the search without typing itself into the field', async () => {
  await session.execute("document.activeElement?.blur();");
  await session.keys("f");
  await waitForSelector(session, FIELD);
  await waitFor("the field to take focus", () =>
    session.execute("return document.activeElement?.getAttribute('aria-label') === 'Search history';"),
  );
  assert.equal(await session.execute("return document.querySelector(arguments[0]).value;", [FIELD]), "");
  await session.keys(KEY.ESCAPE);
  await waitForGone(session, ".search-panel");
});
