// The MEMORY lens's constellation and the CONTINUITY lens's map stay readable where the recorded
// images lie close in time: six edits of one poster recorded together and two more recorded later,
// searched and traced from a copy that arrived by mail. Every text either figure draws is measured
// in the real window, at its default size and at 1920x1080: no two cover each other, none leaves
// its figure, and none is drawn smaller than 7 pixels.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { chooseLens, enterArchaeology, openImage, shot as shotOf } from "./support/archaeology.mjs";
import { archiveSql } from "./support/archive.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;

const MAX_BUFFER = 256 * 1024 * 1024;
const poster = execFileSync(
  "convert",
  ["-seed", "7", "-size", "800x500", "plasma:fractal", "-blur", "0x0.6", "-strip", "png:-"],
  { maxBuffer: MAX_BUFFER },
);
const edit = (...args) =>
  execFileSync("convert", ["-", ...args.slice(0, -1), "-strip", args.at(-1)], { input: poster, maxBuffer: MAX_BUFFER });

const together = [
  ["poster-final.png", edit("png:-")],
  ["poster-90.png", edit("-resize", "90%", "png:-")],
  ["poster-80.png", edit("-resize", "80%", "png:-")],
  ["poster-q80.jpg", edit("-quality", "80", "jpg:-")],
  ["poster-q60.jpg", edit("-quality", "60", "jpg:-")],
  ["poster-warm.png", edit("-modulate", "100,110,97", "png:-")],
];
const later = [
  ["poster-late-70.png", edit("-resize", "70%", "png:-")],
  ["poster-late-q50.jpg", edit("-quality", "50", "jpg:-")],
];

const sql = (statements) => archiveSql(app.home, statements);
const stored = () => Number(sql("SELECT COUNT(*) FROM snapshots WHERE stored = 1;"));
const shot = (name) => shotOf(session, xvfb.display, name);

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "archaeology-labels" });
  session = app.session;
  const folder = join(app.home.root, "studio");
  mkdirSync(folder);
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitForSelector(session, ".workspace");
  for (const [name, bytes] of together) writeFileSync(join(folder, name), bytes);
  await waitFor("the six edits to be recorded", () => stored() === together.length, 60000);
  for (const [name, bytes] of later) {
    const before = stored();
    writeFileSync(join(folder, name), bytes);
    await waitFor(`${name} to be recorded`, () => stored() === before + 1, 60000);
  }
  const all = together.length + later.length;
  await waitFor("every edit to be indexed", () => Number(sql("SELECT COUNT(*) FROM visual_index;")) === all, 60000);
  const outside = join(app.home.root, "outside");
  mkdirSync(outside);
  const mailed = join(outside, "poster-from-mail.jpg");
  writeFileSync(mailed, edit("-resize", "85%", "-quality", "85", "jpg:-"));
  await enterArchaeology(session);
  await openImage(app, mailed, "poster-from-mail.jpg");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/**
 * Every text of the figure: its content, its box on screen, and the size its type is drawn at;
 * and the figure's own box.
 */
const textsOf = (figure) =>
  session.execute(
    `const svg = document.querySelector(arguments[0]);
     svg.scrollIntoView({ block: "center" });
     const frame = svg.getBoundingClientRect();
     const scale = frame.width / svg.viewBox.baseVal.width;
     const texts = [...svg.querySelectorAll("text")].filter((t) => t.textContent.trim() !== "").map((t) => {
       const r = t.getBoundingClientRect();
       return { text: t.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
                px: parseFloat(getComputedStyle(t).fontSize) * scale };
     });
     return { frame: { left: frame.left, right: frame.right, top: frame.top, bottom: frame.bottom }, texts };`,
    [figure],
  );

/** Half a pixel of anti-aliasing may touch; more is an overlap. */
const SLACK = 0.5;
const cover = (a, b) =>
  a.left < b.right - SLACK && b.left < a.right - SLACK && a.top < b.bottom - SLACK && b.top < a.bottom - SLACK;

async function expectReadable(figure) {
  const { frame, texts } = await textsOf(figure);
  assert.ok(texts.length > 0, `${figure} draws texts`);
  const problems = [];
  for (const [i, a] of texts.entries()) {
    if (a.px < 7) problems.push(`"${a.text}" is drawn at ${a.px.toFixed(1)} px`);
    const outside =
      a.left < frame.left - SLACK || a.right > frame.right + SLACK || a.top < frame.top - SLACK || a.bottom > frame.bottom + SLACK;
    if (outside) problems.push(`"${a.text}" leaves the figure`);
    for (const b of texts.slice(i + 1)) if (cover(a, b)) problems.push(`"${a.text}" covers "${b.text}"`);
  }
  assert.deepEqual(problems, [], `${figure}: ${problems.join("; ")}`);
  return texts.map((t) => t.text);
}

const sizes = [
  [1320, 860],
  [1920, 1080],
];

describe("the constellation of matches recorded close together", () => {
  before(async () => {
    await clickButton(session, "Search recorded memory");
    const anchors = () => session.execute(`return document.querySelectorAll(".constellation__anchor").length;`);
    await waitFor("every edit to be matched", async () => (await anchors()) === 8, 120000);
  });

  for (const [width, height] of sizes) {
    test(`every text can be read at ${width}x${height}`, async () => {
      await session.resizeWindow(width, height);
      const texts = await expectReadable(".constellation__svg");
      assert.ok(texts.includes("poster-late-70.png"), "an anchor standing apart keeps its own label");
      assert.ok(texts.some((t) => /^\d+ matches$/.test(t)), "the crowd has one label with its count");
      await shot(`archaeology-labels-memory-${width}x${height}.png`);
    });
  }
});

describe("the continuity map of nodes recorded close together", () => {
  before(async () => {
    await session.resizeWindow(1320, 860);
    await chooseLens(session, "CONTINUITY");
    await clickButton(session, "Trace continuity");
    await waitForSelector(session, ".continuity__scope", 120000);
  });

  for (const [width, height] of sizes) {
    test(`every text can be read at ${width}x${height}`, async () => {
      await session.resizeWindow(width, height);
      const texts = await expectReadable(".cmap__svg");
      assert.ok(texts.some((t) => /^\? ×\d+$/.test(t)), "the crowd's question marks are one mark with a count");
      await shot(`archaeology-labels-continuity-${width}x${height}.png`);
    });
  }
});
