// Replay and the transport in the real window: playing the recorded span to its end, pausing,
// playing again from the beginning, restarting, the speed choice, stepping event by event with
// the transport keys and with "," and ".", and the way back to the live present.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { startXvfb } from "./support/xvfb.mjs";
import {
  clockOf, createProject, frames, headerText, momentOf, shown, slider, timestampsOf, writeVersions,
} from "./timeline-history.mjs";

let xvfb;
let app;
let stamps;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "timeline-replay" });
  const project = await createProject(app, "Replay Work");
  await writeVersions(app, project.folder, [
    { file: "cover.png", colour: [200, 30, 30] },
    { file: "cover.png", colour: [30, 200, 30] },
    { file: "back.png", colour: [30, 30, 200] },
    { file: "cover.png", colour: [220, 220, 30] },
  ]);
  await waitFor("four events", async () => (await headerText(app.session)) === "Full history · 4 events");
  stamps = await timestampsOf(app, project.projectId);
  assert.equal(stamps.length, 4);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const shot = (name) => app.session.screenshot(join(artefactDir(), `timeline-replay-${name}.png`));

/** The transport's keys by label (or text): their text, tooltip, pressed mark and state. */
const keys = () =>
  app.session.execute(`
    return Object.fromEntries([...document.querySelectorAll(".transport button")].map((b) => [
      b.getAttribute("aria-label") ?? b.textContent.trim(),
      { text: b.textContent.trim(), title: b.title, pressed: b.getAttribute("aria-pressed"), disabled: b.disabled }]));`);

/** A real click on the transport key with this label (or text). */
async function press(label) {
  const found = await app.session.execute(
    `const b = [...document.querySelectorAll(".transport button")].find(
       (b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]);
     if (!b) return false;
     document.querySelectorAll("[data-e2e-key]").forEach((e) => e.removeAttribute("data-e2e-key"));
     b.setAttribute("data-e2e-key", "");
     return true;`,
    [label],
  );
  assert.ok(found, `a transport key "${label}"`);
  await app.session.click("[data-e2e-key]");
}

const playing = async () => (await keys())["Pause replay"] !== undefined;
const playhead = async () => (await slider(app.session)).now;

/** Pauses when playing and waits until replay has stopped. */
async function pauseReplay() {
  if (await playing()) await press("Pause replay");
  await waitFor("replay to stop", async () => !(await playing()));
}

test("a live project offers replay; the keys say what they do", async () => {
  const k = await keys();
  assert.deepEqual(k["Play replay"], { text: "Replay", title: "Replay the project's history", pressed: null, disabled: false });
  assert.deepEqual(k.Restart, { text: "Restart", title: "Return to the beginning of recorded history", pressed: null, disabled: false });
  assert.deepEqual(["1×", "2×", "4×"].map((s) => k[s].pressed), ["true", "false", "false"]);
  assert.equal(k["Previous event"].disabled, false);
  assert.equal(k["Next event"].disabled, true, "nothing lies after the live present");
  assert.equal(await app.session.execute(`return document.querySelector(".transport-speed").getAttribute("aria-label");`), "Replay speed");
  const now = await shown(app.session);
  assert.equal(now.now, true);
  assert.equal(now.returnToNow, false);
});

test("replay plays the span from its start, advancing, and stops at its end", async () => {
  await press("4×");
  await waitFor("4× marked", async () => (await keys())["4×"].pressed === "true");
  assert.equal((await keys())["1×"].pressed, "false");
  const { min: start, max: end } = await slider(app.session);
  assert.equal(start, stamps[0]);

  await press("Play replay");
  await waitFor("the Pause key", playing);
  const pauseKey = (await keys())["Pause replay"];
  assert.deepEqual(pauseKey, { text: "Pause", title: "Pause replay", pressed: null, disabled: false });
  const first = await playhead();
  assert.ok(first >= start && first < end, `${first} in ${start}..${end}`);
  await waitFor("the playhead to advance", async () => (await playhead()) > first);
  const during = await shown(app.session);
  assert.equal(during.returnToNow, true);
  assert.match(during.viewing, /^Viewing [A-Z]{3} \d\d · \d\d:\d\d:\d\d$/);
  await shot("playing");

  // At 4× the whole span takes 5.5 s of screen time.
  await waitFor("replay to reach the end", async () => !(await playing()), 15000);
  assert.equal(await playhead(), end, "stopped exactly at the span's end");
  const stopped = await shown(app.session);
  assert.equal(stopped.returnToNow, true, "the playhead stays at the end, not live");
  assert.equal(stopped.viewing, `Viewing ${momentOf(end)}`);
  assert.equal(stopped.clock, clockOf(end));
});

test("pause holds the playhead; play from the end starts again from the beginning", async () => {
  const { min: start } = await slider(app.session);
  await press("Play replay");
  await waitFor("replay from the start", async () => (await playing()) && (await playhead()) < stamps[1]);
  await waitFor("the playhead to leave the start", async () => (await playhead()) > start);
  await press("Pause replay");
  await waitFor("the Replay key again", async () => !(await playing()));
  const held = await playhead();
  await frames(app.session, 10);
  assert.equal(await playhead(), held, "no frame moves a paused playhead");
});

test("restart returns to the beginning and plays from there", async () => {
  await press("Next event"); // somewhere later first
  await waitFor("a step forward", async () => (await playhead()) > stamps[0]);
  await press("Restart");
  await waitFor("replay from the start", playing);
  assert.ok((await playhead()) < stamps[1]);
  await pauseReplay();
});

test("the transport's arrows and the , and . keys step from event to event and stop replay", async () => {
  await pauseReplay();
  await app.session.execute(`document.activeElement?.blur();`);
  // From wherever replay left it: back to the first event, then forward one at a time.
  for (let i = 0; i < 6 && (await playhead()) > stamps[0]; i++) await app.session.keys(",");
  await waitFor("the first event", async () => (await playhead()) === stamps[0]);
  assert.equal((await keys())["Previous event"].disabled, true, "nothing lies before the first event");

  await press("Next event");
  await waitFor("the second event", async () => (await playhead()) === stamps[1]);
  assert.equal((await shown(app.session)).clock, clockOf(stamps[1]));
  await app.session.keys(".");
  await waitFor("the third event", async () => (await playhead()) === stamps[2]);
  await press("Previous event");
  await waitFor("back to the second", async () => (await playhead()) === stamps[1]);
  await app.session.keys("]");
  await waitFor("the third again", async () => (await playhead()) === stamps[2]);
  await app.session.keys("[");
  await waitFor("the second again", async () => (await playhead()) === stamps[1]);

  // A step while playing stops replay first, then moves to the event after the playhead.
  await press("Play replay");
  await waitFor("replay", playing);
  await app.session.keys(".");
  await waitFor("replay to stop", async () => !(await playing()));
  assert.ok(stamps.slice(1).includes(await playhead()), `${await playhead()} is an event instant`);
  await frames(app.session, 6);
  assert.ok(stamps.includes(await playhead()), "no frame runs after the step");

  // The arrow stops at the last event; the "." key steps past it, back to live.
  for (let i = 0; i < 6 && (await playhead()) < stamps[3]; i++) await press("Next event");
  await waitFor("the last event", async () => (await playhead()) >= stamps[3]);
  assert.equal((await keys())["Next event"].disabled, true, "nothing lies after the last event");
  await app.session.keys(".");
  await waitFor("live again", async () => (await shown(app.session)).now);
  const live = await shown(app.session);
  assert.equal(live.viewing, null);
  assert.equal(live.returnToNow, false);
  assert.equal((await keys())["Next event"].disabled, true);
});

test("Return to now goes back to the live present", async () => {
  await press("Previous event");
  await waitFor("the last event", async () => (await playhead()) === stamps[3]);
  assert.equal((await shown(app.session)).returnToNow, true);
  await shot("return-to-now");
  await press("Return to now");
  await waitFor("live", async () => (await shown(app.session)).now);
  const now = await shown(app.session);
  assert.equal(now.viewing, null);
  const reading = await slider(app.session);
  assert.equal(reading.now, reading.max, "the live playhead is the end of the span");
});
