// Replay under the system's reduced-motion preference (GTK's "gtk-enable-animations" off, which
// the page sees as "prefers-reduced-motion: reduce"): the replay key is off and says why, Space
// does not play, Restart only jumps to the beginning, and the playhead moves without easing.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir, reducedMotionHome, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { KEY } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";
import { createProject, frames, headerText, shown, slider, timestampsOf, writeVersions } from "./timeline-history.mjs";

let xvfb;
let app;
let stamps;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, home: reducedMotionHome("timeline-reduced-motion") });
  const project = await createProject(app, "Still Work");
  await writeVersions(app, project.folder, [
    { file: "still.png", colour: [90, 90, 200] },
    { file: "still.png", colour: [200, 90, 90] },
    { file: "other.png", colour: [90, 200, 90] },
  ]);
  await waitFor("three events", async () => (await headerText(app.session)) === "Full history · 3 events");
  stamps = await timestampsOf(app, project.projectId);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const key = (label) =>
  app.session.execute(
    `const b = [...document.querySelectorAll(".transport button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === arguments[0]);
     return b ? { text: b.textContent.trim(), title: b.title, disabled: b.disabled } : null;`,
    [label],
  );
const playhead = async () => (await slider(app.session)).now;

test("the page sees the system's preference", async () => {
  assert.equal(await app.session.execute(`return matchMedia("(prefers-reduced-motion: reduce)").matches;`), true);
});

test("the replay key is off and says why; the other keys still work", async () => {
  assert.deepEqual(await key("Play replay"), {
    text: "Replay",
    title: "Replay animation is off because your system asks for reduced motion. Scrubbing and stepping still work.",
    disabled: true,
  });
  assert.equal((await key("Restart")).disabled, false);
  assert.equal((await key("2×")).disabled, false);
  assert.equal((await key("Previous event")).disabled, false);
  await app.session.screenshot(join(artefactDir(), "timeline-reduced-motion.png"));
});

test("Space does not start replay", async () => {
  await app.session.execute(`document.activeElement?.blur();`);
  await app.session.keys(KEY.SPACE);
  await frames(app.session, 8);
  assert.equal((await shown(app.session)).now, true, "still live");
  assert.ok(await key("Play replay"));
});

test("Restart only jumps to the beginning", async () => {
  await app.session.keys(",");
  await waitFor("the last event", async () => (await playhead()) === stamps.at(-1));
  await app.session.click('.transport button[aria-label="Restart"]');
  await waitFor("the beginning", async () => (await playhead()) === stamps[0]);
  await frames(app.session, 10);
  assert.equal(await playhead(), stamps[0], "and stays there");
  assert.ok(await key("Play replay"), "not playing");
});

test("the playhead and the ticks move without easing", async () => {
  const durations = await app.session.execute(`
    return [".timeline-playhead", ".timeline-past", ".timeline-tick"].map(
      (s) => getComputedStyle(document.querySelector(s)).transitionDuration);`);
  assert.deepEqual(durations, ["0s", "0s", "0s"]);
  assert.equal(await app.session.execute(`return document.querySelector(".timeline").classList.contains("is-still");`), true);
});
