// The timeline instrument in the real window: the empty instrument, the history of a watched
// folder drawn as ticks, scrubbing by dragging, wheel zoom around the pointer, "Fit all", the
// keyboard slider and picking an event by its tick.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";
import {
  KEY, clockOf, createProject, drawingGeometry, frames, headerText, momentOf, mouse, shown, slider, tickCount,
  timestampsOf, writeVersions,
} from "./timeline-history.mjs";

let xvfb;
let app;
let project;
let stamps;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "timeline" });
  project = await createProject(app, "Timeline Work");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const shot = (name) => app.session.screenshot(join(artefactDir(), `timeline-${name}.png`));

/** A wheel step at viewport (x, y): the W3C wheel input source. */
const wheel = (x, y, deltaY) =>
  app.session.actions([
    { type: "wheel", id: "wheel", actions: [{ type: "scroll", x: Math.round(x), y: Math.round(y), deltaX: 0, deltaY, origin: "viewport" }] },
  ]);

/** The whole history again: the header says so and the shell's refetched timeline has arrived. */
const wholeHistory = () =>
  waitFor("the whole history", async () =>
    (await headerText(app.session)) === "Full history · 5 events" && (await slider(app.session)).min === stamps[0]);

const windowOf = async () => {
  const { min, max } = await slider(app.session);
  return { start: min, end: max };
};

describe("before anything is recorded", () => {
  test("the instrument says so and the transport has nothing to replay or step", async () => {
    await waitFor("the empty instrument", () =>
      app.session.execute(`return document.querySelector(".timeline-empty")?.textContent ?? false;`).then(
        (text) => text === "No history recorded yetChange a file in the watched folder and it will appear here"));
    assert.equal(await app.session.execute(`return document.querySelector(".timeline-drawing");`), null);
    const keys = await app.session.execute(`
      return [...document.querySelectorAll(".transport button")].map((b) => [b.getAttribute("aria-label") ?? b.textContent.trim(), b.disabled]);`);
    assert.deepEqual(keys, [
      ["Play replay", true],
      ["Restart", true],
      ["1×", true],
      ["2×", true],
      ["4×", true],
      ["Previous event", true],
      ["Next event", true],
    ]);
    assert.equal((await shown(app.session)).now, true);
    await shot("empty");
  });
});

describe("with recorded history", () => {
  before(async () => {
    await writeVersions(app, project.folder, [
      { file: "logo.png", colour: [220, 40, 40] },
      { file: "poster.png", colour: [40, 200, 90] },
      { file: "logo.png", colour: [30, 60, 220] },
      { file: "badge.png", colour: [240, 200, 30] },
      { file: "logo.png", colour: [250, 250, 250] },
    ]);
    await waitFor("five events in the header", async () => (await headerText(app.session)) === "Full history · 5 events");
    stamps = await timestampsOf(app, project.projectId);
    assert.equal(stamps.length, 5);
  });

  test("every event is a tick in its colour with its clock, type and path as tooltip", async () => {
    const ticks = await app.session.execute(`
      return [...document.querySelectorAll(".timeline-tick")].map((g) => ({
        tip: g.querySelector("title").textContent, colour: g.querySelector("line").getAttribute("stroke") }));`);
    assert.equal(ticks.length, 5);
    const byTip = ticks.map((t) => t.tip).sort();
    const expected = stamps.map((t, i) => [clockOf(t), i === 0 || i === 1 || i === 3 ? "CREATE" : "MODIFY"]);
    for (const [clock, type] of expected) {
      assert.ok(byTip.some((tip) => tip.startsWith(`${clock}  ${type}  `)), `a tick "${clock}  ${type}  …" in ${byTip}`);
    }
    assert.ok(ticks.every((t) => /^\d\d:\d\d:\d\d {2}(CREATE|MODIFY) {2}\S*(logo|poster|badge)\.png$/.test(t.tip)), byTip.join("\n"));
    const colours = new Set(ticks.map((t) => t.colour));
    assert.deepEqual([...colours].sort(), ["#6fd3a4", "#e2b148"]);
    // Live: the playhead stands at the end of the recorded span (the latest reading of the
    // history, no earlier than the last event) and the transport says Now.
    const reading = await slider(app.session);
    assert.ok(reading.now >= stamps.at(-1));
    assert.equal(reading.now, reading.max, "the whole history ends at the live playhead");
    assert.equal(reading.min, stamps[0], "and starts at the first event");
    const live = await shown(app.session);
    assert.equal(live.now, true);
    assert.equal(live.viewing, null);
    assert.equal(live.clock, clockOf(reading.now));
    const footer = await app.session.execute(`return [...document.querySelectorAll(".timeline-foot .label")].map((e) => e.textContent);`);
    assert.equal(footer[1], "Now");
    assert.equal(
      await app.session.execute(`return getComputedStyle(document.querySelector(".timeline-playhead")).transitionDuration;`),
      "0.08s",
      "the playhead eases while the system allows motion",
    );
    await shot("history");
  });

  test("dragging scrubs, anywhere in the window, until the pointer is released", async () => {
    const g = await drawingGeometry(app.session);
    const mid = (stamps[1] + stamps[2]) / 2;
    const late = (stamps[3] + stamps[4]) / 2;
    const start = g.xOf(mid);
    // Press, then move past the drawing into the stage above it: the drag keeps scrubbing.
    await mouse(app.session, [["move", start, g.y], ["down"]]);
    const pressed = await slider(app.session);
    assert.ok(Math.abs(pressed.now - g.timeAt(Math.round(start))) <= 1, `${pressed.now} near ${g.timeAt(start)}`);
    const during = await shown(app.session);
    assert.equal(during.viewing, `Viewing ${momentOf(pressed.now)}`);
    assert.equal(during.clock, clockOf(pressed.now));
    assert.equal(during.returnToNow, true);

    await mouse(app.session, [["move", g.xOf(late), g.rect.y - 120]]);
    await waitFor("the drag to follow the pointer", async () => (await slider(app.session)).now > pressed.now);
    const moved = await slider(app.session);
    assert.ok(Math.abs(moved.now - g.timeAt(Math.round(g.xOf(late)))) <= 1);
    assert.equal((await shown(app.session)).clock, clockOf(moved.now));

    await mouse(app.session, [["up"], ["move", g.xOf(stamps[0]), g.rect.y - 120]]);
    await frames(app.session);
    assert.equal((await slider(app.session)).now, moved.now, "a released pointer no longer scrubs");
    assert.equal((await shown(app.session)).viewing, `Viewing ${momentOf(moved.now)}`);
  });

  test("the wheel zooms around the instant under the pointer, down to 400 ms and out to the whole history", async () => {
    const g = await drawingGeometry(app.session);
    const whole = await windowOf();
    const x = g.xOf(stamps[2]);
    const under = g.timeAt(Math.round(x));
    await wheel(x, g.y, -400);
    await waitFor("a zoom window", async () => (await headerText(app.session)) === "Window · 5 events");
    const zoomed = await windowOf();
    const expectedLength = (whole.end - whole.start) * Math.exp(-400 * 0.0015);
    assert.ok(Math.abs(zoomed.end - zoomed.start - expectedLength) <= 2, `${zoomed.end - zoomed.start} vs ${expectedLength}`);
    const fractionBefore = (under - whole.start) / (whole.end - whole.start);
    const fractionAfter = (under - zoomed.start) / (zoomed.end - zoomed.start);
    assert.ok(Math.abs(fractionBefore - fractionAfter) < 0.002, `${fractionBefore} vs ${fractionAfter}`);
    const footer = await app.session.execute(`return [...document.querySelectorAll(".timeline-foot .label")].map((e) => e.textContent);`);
    assert.match(footer[1], /^[A-Z]{3} \d\d · zoomed$/);
    await waitForSelector(app.session, ".timeline-fit");
    await shot("zoomed");

    // Far in: never narrower than 400 ms.
    for (let i = 0; i < 6; i++) await wheel(x, g.y, -1500);
    await waitFor("the narrowest window", async () => {
      const w = await windowOf();
      return w.end - w.start === 400;
    });
    await shot("zoomed-400ms");

    // Far out: the window clears and the whole history shows again.
    for (let i = 0; i < 4; i++) await wheel(x, g.y, 3000);
    await wholeHistory();
    assert.equal(await app.session.execute(`return document.querySelector(".timeline-fit");`), null);
  });

  test("Fit all clears the zoom window", async () => {
    const g = await drawingGeometry(app.session);
    await wheel(g.xOf(stamps[1]), g.y, -300);
    await waitFor("a zoom window", async () => (await headerText(app.session)) === "Window · 5 events");
    await clickButton(app.session, "Fit all", { within: ".timeline" });
    await wholeHistory();
    const footer = await app.session.execute(`return document.querySelector(".timeline-foot .label:last-child").textContent;`);
    assert.equal(footer, "Now");
  });

  test("the focused drawing is a slider: arrows step 1/120 of the window, Shift 1/12, Home and End its ends", async () => {
    // A window inside the recorded span, so the shell's clamp into the span changes nothing.
    const g = await drawingGeometry(app.session);
    const whole = await windowOf();
    const inside = 0.9 * Math.min(stamps[2] - stamps[0], stamps[4] - stamps[2]);
    await wheel(g.xOf(stamps[2]), g.y, Math.round(Math.log(inside / (whole.end - whole.start)) / 0.0015));
    await waitFor("a zoom window", async () => (await headerText(app.session)) === "Window · 5 events");
    const w = await windowOf();
    assert.ok(w.start > stamps[0] && w.end < stamps[4], JSON.stringify({ w, stamps }));
    const length = w.end - w.start;
    const role = await app.session.execute(`
      const d = document.querySelector(".timeline-drawing");
      d.focus();
      return [d.getAttribute("role"), d.getAttribute("aria-label"), document.activeElement === d];`);
    assert.deepEqual(role, ["slider", "Project timeline playhead", true]);

    // Every step lands on a whole millisecond, so each expected position is rounded in turn.
    const right = Math.round(w.start + length / 120);
    const shiftRight = Math.round(right + length / 12);
    const left = Math.round(shiftRight - length / 120);
    await app.session.keys(KEY.HOME);
    await waitFor("Home", async () => (await slider(app.session)).now === w.start);
    await app.session.keys(KEY.RIGHT);
    await waitFor("Right", async () => (await slider(app.session)).now === right);
    await app.session.actions([
      { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: KEY.SHIFT }, { type: "keyDown", value: KEY.RIGHT }, { type: "keyUp", value: KEY.RIGHT }, { type: "keyUp", value: KEY.SHIFT }] },
    ]);
    await waitFor("Shift+Right", async () => (await slider(app.session)).now === shiftRight);
    await app.session.keys(KEY.LEFT);
    await waitFor("Left", async () => (await slider(app.session)).now === left);
    await app.session.keys(KEY.END);
    await waitFor("End", async () => (await slider(app.session)).now === w.end);
    await app.session.keys(KEY.RIGHT);
    await frames(app.session);
    assert.equal((await slider(app.session)).now, w.end, "clamped at the window's end");
    const reading = await slider(app.session);
    assert.equal(reading.text, momentOf(w.end));
    assert.equal((await shown(app.session)).viewing, `Viewing ${momentOf(w.end)}`);
    await clickButton(app.session, "Fit all", { within: ".timeline" });
    await wholeHistory();
  });

  test("pressing a tick selects its event and moves the playhead to it", async () => {
    const g = await drawingGeometry(app.session);
    const target = stamps[1];
    await mouse(app.session, [["move", g.xOf(target), g.rect.y + 96], ["down"]]);
    await waitFor("the playhead at the event", async () => (await slider(app.session)).now === target);
    // A press on a tick starts no drag: moving before the release leaves the playhead there.
    await mouse(app.session, [["move", g.xOf(stamps[3]), g.rect.y + 40]]);
    await frames(app.session);
    assert.equal((await slider(app.session)).now, target);
    await mouse(app.session, [["up"]]);
    const selected = await app.session.execute(`
      const s = document.querySelector(".timeline-tick.is-selected");
      return s && [s.querySelector("title").textContent, s.querySelector("line").getAttribute("stroke-width")];`);
    assert.ok(selected, "a tick is selected");
    assert.ok(selected[0].startsWith(`${clockOf(target)}  CREATE  `), selected[0]);
    assert.equal(selected[1], "2");
    assert.equal((await tickCount(app.session)), 5);
    await shot("selected-tick");
  });
});
