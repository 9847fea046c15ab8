// Replay as a user watches it, over a folder of photographs: the stage is never blank while the
// state at the playhead is known (a plate moving to another version keeps its picture until the
// next one is in), and coming back to the STATE lens shows the stage that was built, rather than
// building and decoding every plate again.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { createProject } from "./timeline-history.mjs";
import { artefactDir, brightest, screenshot } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
const FILES = 8;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "workspace-replay" });
  session = app.session;
  const { folder, projectId } = await createProject(app, "replay");
  const photos = makePhotos(FILES + 4, { width: 800, height: 500 });
  const recorded = (n) => async () => {
    const events = await session.invoke("get_project_events", { projectId, limit: 50 });
    return events.ok && events.value.length >= n;
  };
  // Three arrivals, then new versions of four of them: states in which plates change picture.
  for (const [from, to] of [[0, 3], [3, 6], [6, FILES]]) {
    for (let i = from; i < to; i++) writeFileSync(join(folder, `photo-${i}.jpg`), photos[i]);
    await waitFor(`${to} photographs recorded`, recorded(to), 30000);
  }
  for (let i = 0; i < 4; i++) {
    writeFileSync(join(folder, `photo-${i}.jpg`), photos[FILES + i]);
    await waitFor(`the new version of photo-${i}`, recorded(FILES + i + 1), 30000);
  }
  await waitFor("every plate with its picture", () =>
    session.execute(
      "const imgs = [...document.querySelectorAll('.state-stage .plate img.media-shown')]; return imgs.length === arguments[0] && imgs.every((i) => i.complete);",
      [FILES],
    ), 30000);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

describe("replay on the STATE lens", () => {
  test("every frame of a whole replay shows the state's plates, each with a picture once it had one", async () => {
    await clickButton(session, "4×", { within: ".transport" });
    const seen = await session.executeAsync(`
      const done = arguments[0];
      const playing = () => document.querySelector('.transport-replay')?.getAttribute('aria-label') === 'Pause replay';
      const shown = new WeakSet(); // plates (their elements) that have shown a picture
      const faults = []; let frames = 0; let started = false; const begun = performance.now();
      const step = () => {
        frames += 1;
        if (playing()) started = true;
        const plates = [...document.querySelectorAll('.state-stage .plate')];
        const instant = document.querySelector('.state-instant')?.textContent ?? null;
        if (started && plates.length === 0 && document.querySelector('.state-stage .state-empty') === null) faults.push('no plates at ' + instant);
        for (const plate of plates) {
          const name = plate.querySelector('.plate-name')?.textContent;
          const pictured = [...plate.querySelectorAll('img.media-shown')].some((i) => i.complete && i.naturalWidth > 0);
          if (pictured) shown.add(plate);
          else if (shown.has(plate)) faults.push(name + ' without a picture at ' + instant);
        }
        if ((started && !playing()) || performance.now() - begun > 20000) done({ frames, faults, started });
        else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      document.querySelector('.transport-restart').click();`);
    assert.equal(seen.started, true, "replay did not start");
    assert.ok(seen.frames > 60, `only ${seen.frames} frames`);
    assert.deepEqual(seen.faults.slice(0, 10), [], `${seen.faults.length} blank frames of ${seen.frames}`);
    await session.screenshot(join(artefactDir(), "workspace-replay-end.png"));
    await clickButton(session, "1×", { within: ".transport" });
  });

  test("during replay the stage is painted: the screen in mid-replay shows the plates", async () => {
    await clickButton(session, "Restart", { within: ".transport" });
    // A plate that has just come into the state fades in (its arrival and its picture's), so the
    // plate looked at is one whose arrival is over: still dark then, the stage was not painted.
    const plate = await waitFor("the replay under way with plates", () =>
      session.execute(`
        const plates = [...document.querySelectorAll('.state-stage .plate')];
        if (plates.filter((p) => p.querySelector('img.media-shown')).length < 3) return null;
        const whole = plates.find((p) => p.querySelector('img.media-shown') && p.getAnimations({ subtree: true }).length === 0);
        if (!whole) return null;
        const r = whole.querySelector('img.media-shown').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`), 20000, 20);
    // What the screen shows (the X server's own pixels), not a fresh rendering of the page.
    const file = await screenshot(xvfb.display, "workspace-replay-middle.png");
    await session.execute("document.querySelector('.transport-replay[aria-label=\"Pause replay\"]')?.click();");
    const light = await brightest(file, { x: plate.x - 20, y: plate.y - 10, width: 40, height: 20 });
    assert.ok(light > 60, `the plate in the screenshot is dark (${light})`);
  });

  test("coming back to the STATE lens shows the stage already built", async () => {
    await session.execute("document.querySelector('.state-stage .plate').__kept = true;");
    await clickButton(session, "Evolution", { within: ".masthead" });
    await waitForSelector(session, ".lane .mark");
    await clickButton(session, "State", { within: ".masthead" });
    const kept = await session.execute(
      "const plate = document.querySelector('.state-stage .plate'); return plate.__kept === true && plate.getBoundingClientRect().width > 0;",
    );
    assert.equal(kept, true, "the stage was built again");
  });
});
