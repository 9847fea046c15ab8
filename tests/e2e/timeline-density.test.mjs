// A history too dense for ticks: 901 files found by the first scan, each dated by its own
// modification time, turn the instrument into density bars, and a zoom window holding fewer
// than 900 of them brings the ticks back.
import assert from "node:assert/strict";
import { mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";
import { headerText, tickCount } from "./timeline-history.mjs";

const FILES = 901;
let xvfb, app;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "timeline-density" });
  // Written before the project exists, one second apart over the last quarter of an hour, so
  // the first scan records 901 events at 901 instants.
  const folder = join(app.home.root, "dense");
  mkdirSync(folder);
  const first = Math.floor(Date.now() / 1000) - FILES - 60;
  for (let i = 0; i < FILES; i++) {
    const file = join(folder, `note-${String(i).padStart(4, "0")}.txt`);
    writeFileSync(file, `note ${i}\n`);
    utimesSync(file, first + i, first + i);
  }
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project", { within: ".creation-screen" });
  await clickButton(app.session, "Create and start watching");
  await waitForSelector(app.session, ".workspace .timeline");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("901 events in view are drawn as density bars, and the header says so", async () => {
  await waitFor("every file recorded", async () => (await headerText(app.session)) === "Full history · 901 events · density", 60000);
  assert.equal(await tickCount(app.session), 0);
  const bars = await app.session.execute(`
    const g = document.querySelector(".timeline-bars");
    return [g.getAttribute("fill-opacity"), g.querySelectorAll("rect").length];`);
  assert.equal(Number(bars[0]), 0.2, "bars stand out when they are all there is");
  assert.ok(bars[1] > 0);
});

test("a zoom window with fewer than 900 events in it shows their ticks again", async () => {
  // The events lie over the first part of the history; zoom in on the middle of them.
  const rect = await app.session.rect(".timeline-drawing");
  const slider = await app.session.execute(`
    const d = document.querySelector(".timeline-drawing");
    return [Number(d.getAttribute("aria-valuemin")), Number(d.getAttribute("aria-valuemax"))];`);
  const stamps = (await app.session.invoke("get_event_timestamps", { projectId: (await app.session.invoke("list_projects")).value[0].id })).value;
  const middle = stamps[450];
  const x = rect.x + 16 + ((middle - slider[0]) / (slider[1] - slider[0])) * (rect.width - 32);
  await app.session.actions([
    { type: "wheel", id: "wheel", actions: [{ type: "scroll", x: Math.round(x), y: Math.round(rect.y + 40), deltaX: 0, deltaY: -800, origin: "viewport" }] },
  ]);
  // The header still counts the whole history; the ticks are the events inside the window.
  await waitFor("a zoom window with ticks", async () => (await headerText(app.session)) === "Window · 901 events");
  const ticks = await tickCount(app.session);
  assert.ok(ticks > 0 && ticks <= 900, `${ticks} ticks`);
  const bars = await app.session.execute(`return document.querySelector(".timeline-bars").getAttribute("fill-opacity");`);
  assert.equal(Number(bars), 0.07, "bars step back behind the ticks");
  await clickButton(app.session, "Fit all", { within: ".timeline" });
  await waitFor("the whole history again", async () => (await headerText(app.session)) === "Full history · 901 events · density");
});
