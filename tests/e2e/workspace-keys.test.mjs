// Space and the transport as a user meets them: after a mouse click Space plays and pauses (a
// clicked button keeps the focus in this web view, and must not be pressed again); a control
// reached with the keyboard still takes Space; and the transport does not shift when "Replay"
// becomes "Pause".
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { createProject, writeVersions } from "./timeline-history.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { KEY, clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "workspace-keys" });
  session = app.session;
  const { folder } = await createProject(app, "keys");
  await writeVersions(app, folder, [
    { file: "a.png", colour: [200, 40, 40] },
    { file: "b.png", colour: [40, 200, 40] },
    { file: "c.png", colour: [40, 40, 200] },
  ]);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const playing = () => session.execute("return document.querySelector('.transport-replay').getAttribute('aria-label') === 'Pause replay';");
const logOpen = () => session.execute("return !!document.querySelector('.workspace-panel .log-panel');");
const pressedSpeed = () => session.execute("return document.querySelector('.transport-speed-key[aria-pressed=true]').textContent;");
const focus = () =>
  session.execute("const e = document.activeElement; return { text: e.textContent.trim(), visible: e.matches(':focus-visible') };");

describe("Space", () => {
  test("after a click on a button Space plays and pauses, and the button is not pressed again", async () => {
    await clickButton(session, "Log", { within: ".masthead" });
    await waitForSelector(session, ".workspace-panel .log-panel");
    assert.deepEqual(await focus(), { text: "Log", visible: false }, "the click leaves the focus on the button");

    await session.keys(KEY.SPACE);
    await waitFor("replay to play", playing, 5000);
    assert.equal(await logOpen(), true, "Space pressed the Log button again");

    await session.keys(KEY.SPACE);
    await waitFor("replay to pause", async () => !(await playing()), 5000);
    assert.equal(await logOpen(), true);
  });

  test("a button reached with the keyboard still takes Space", async () => {
    await clickButton(session, "1×", { within: ".transport" });
    await session.keys(KEY.TAB);
    assert.deepEqual(await focus(), { text: "2×", visible: true });
    await session.keys(KEY.SPACE);
    await waitFor("the 2× speed", async () => (await pressedSpeed()) === "2×", 5000);
    assert.equal(await playing(), false, "Space both pressed the button and played");
    await clickButton(session, "1×", { within: ".transport" });
  });
});

describe("the transport", () => {
  test("nothing moves when Replay becomes Pause", async () => {
    const layout = () =>
      session.execute(
        `return ['.transport-replay', '.transport-restart', '.transport-speed', '.transport-middle', '.transport-step-back']
           .map((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [s, r.left, r.width]; });`,
      );
    const stopped = await layout();
    await clickButton(session, "Restart", { within: ".transport" });
    await waitFor("replay to play", playing, 5000);
    const moving = await layout();
    await session.keys(KEY.SPACE);
    await waitFor("replay to pause", async () => !(await playing()), 5000);
    assert.deepEqual(moving, stopped);
  });
});
