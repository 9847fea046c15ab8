// The workspace as a new user meets it at the window's default size, over a folder of
// photographs: the side panel's content has room (the inspector's viewer and a restore plan with
// its buttons are in sight without scrolling), its action row stays on one line, and a window
// narrower than 1080 px gives the panel the whole width.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { createProject } from "./timeline-history.mjs";
import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForGone, waitForSelector } from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { pngBytes } from "./support/png.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let folder;
const NAMES = ["dune.jpg", "fjord.jpg", "glacier.jpg", "harbour.jpg", "mesa.jpg", "tundra.jpg"];

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "workspace-room" });
  session = app.session;
  ({ folder } = await createProject(app, "wallpapers"));
  const photos = makePhotos(NAMES.length + 1);
  NAMES.forEach((name, i) => writeFileSync(join(folder, name), photos[i]));
  await waitFor("a plate for every photograph", () =>
    session.execute("return document.querySelectorAll('button.plate').length;").then((n) => n === NAMES.length), 30000);
  // A second version of one photograph, so its trail has two frames.
  writeFileSync(join(folder, NAMES[0]), photos[NAMES.length]);
  await waitFor("the second version", async () => {
    const events = await session.invoke("get_project_events", { projectId: (await session.invoke("list_projects")).value[0].id, limit: 20 });
    return events.ok && events.value.length === NAMES.length + 1;
  }, 30000);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** Boxes of elements in viewport pixels, null for an element that is missing. */
const boxes = (...selectors) =>
  session.execute(
    `return arguments[0].map((s) => { const e = document.querySelector(s); if (!e) return null;
       const r = e.getBoundingClientRect();
       return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height }; });`,
    [selectors],
  );

/** Whether every part of `inner` lies inside `outer` (1 px of slack for rounding). */
const inside = (inner, outer) =>
  inner.top >= outer.top - 1 && inner.bottom <= outer.bottom + 1 && inner.left >= outer.left - 1 && inner.right <= outer.right + 1;

async function shot(name) {
  await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await session.screenshot(join(artefactDir(), name));
}

async function openInspector(name) {
  await waitFor(`the plate of ${name}`, () =>
    session.execute(
      `const plate = [...document.querySelectorAll('button.plate')].find((p) => p.title.split('\\n')[0] === arguments[0]);
       if (!plate) return false; plate.setAttribute('data-e2e', 'plate'); return true;`,
      [name],
    ),
  );
  await session.click('[data-e2e="plate"]');
  await session.execute("document.querySelector('[data-e2e=\"plate\"]')?.removeAttribute('data-e2e');");
  await waitForSelector(session, ".inspector .inspector-viewer img");
}

async function resizeWindow(width, height) {
  const response = await fetch(`${session.url}/window/rect`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ width, height }),
  });
  assert.ok(response.ok, await response.text());
  await waitFor(`a ${width} px wide page`, () => session.execute("return window.innerWidth;").then((w) => Math.abs(w - width) < 40));
}

describe("room for the side panel at 1320x860", () => {
  test("the page has the window's default size", async () => {
    const size = await session.execute("return [window.innerWidth, window.innerHeight];");
    assert.deepEqual(size, [1320, 860]);
  });

  test("the panel reaches from the top bar to the status bar, beside the stage, transport and timeline", async () => {
    await openInspector(NAMES[0]);
    const [panel, top, status, stage, transport, timeline] = await boxes(
      ".workspace-panel", ".top-bar", ".status-bar", ".workspace-stage", ".transport", ".timeline");
    assert.ok(Math.abs(panel.top - top.bottom) <= 1, `panel top ${panel.top}, top bar ends at ${top.bottom}`);
    assert.ok(Math.abs(panel.bottom - status.top) <= 1, `panel bottom ${panel.bottom}, status bar at ${status.top}`);
    for (const [name, box] of [["stage", stage], ["transport", transport], ["timeline", timeline]]) {
      assert.ok(box.right <= panel.left + 1, `the ${name} ends at ${box.right}, the panel starts at ${panel.left}`);
    }
    assert.ok(Math.abs(panel.width - 396) <= 1, `a panel of ${panel.width} px`);
  });

  test("the viewer is in sight without scrolling, and the action row stays on one line", async () => {
    await shot("workspace-room-inspector.png");
    const [body, viewer, actions, panel] = await boxes(".inspector-body", ".inspector-viewer", ".inspector-actions", ".workspace-panel");
    assert.equal(await session.execute("return document.querySelector('.inspector-body').scrollTop;"), 0);
    assert.ok(inside(viewer, body), `viewer ${JSON.stringify(viewer)} in body ${JSON.stringify(body)}`);
    assert.ok(viewer.height >= 200, `a viewer of ${viewer.height} px`);
    assert.ok(inside(actions, body), `actions ${JSON.stringify(actions)} in body ${JSON.stringify(body)}`);
    const row = await session.execute(
      `return [...document.querySelectorAll('.inspector-actions > *')].map((e) => { const r = e.getBoundingClientRect();
         return { text: e.textContent.trim(), middle: Math.round(r.top + r.height / 2), right: r.right }; });`,
    );
    assert.equal(new Set(row.map((r) => r.middle)).size, 1, `the action row wraps: ${JSON.stringify(row)}`);
    for (const item of row) assert.ok(item.right <= panel.right, `${item.text} ends at ${item.right}, past ${panel.right}`);
  });

  test("a restore plan opens with its buttons in sight", async () => {
    await clickButton(session, "Restore", { within: ".inspector-actions" });
    await waitForSelector(session, ".restore .restore-choices .btn-primary");
    await shot("workspace-room-restore-plan.png");
    await waitFor("the plan scrolled into view", async () => {
      const [body, restore] = await boxes(".inspector-body", ".restore");
      return inside(restore, body);
    }, 5000);
    const [body, viewer, choices] = await boxes(".inspector-body", ".inspector-viewer", ".restore-choices");
    assert.ok(inside(choices, body), `choices ${JSON.stringify(choices)} in body ${JSON.stringify(body)}`);
    const scrolled = await session.execute("return document.querySelector('.inspector-body').scrollTop;");
    assert.equal(scrolled, 0, "the plan fits beside the viewer without scrolling");
    assert.ok(inside(viewer, body), "the viewer stays in sight beside the plan");
    await clickButton(session, "Cancel", { within: ".restore" });
    await waitForGone(session, ".restore");
  });

  test("a panel opened below the fold is scrolled into view", async () => {
    // A smaller window leaves less room than the plan needs: opening it must bring it into sight.
    await resizeWindow(1200, 660);
    await clickButton(session, "Restore", { within: ".inspector-actions" });
    await waitForSelector(session, ".restore .restore-choices .btn-primary");
    await waitFor("the plan scrolled into view", async () => {
      const [body, choices] = await boxes(".inspector-body", ".restore-choices");
      return inside(choices, body);
    }, 5000);
    await clickButton(session, "Cancel", { within: ".restore" });
    await waitForGone(session, ".restore");
    await resizeWindow(1320, 860);
  });
});

describe("the trail keeps the active frame in view", () => {
  const TRAIL = "swatch.png";
  /** The strip's visible box and the active frame's box, in viewport pixels. */
  const trailBoxes = () =>
    session.execute(`
      const strip = document.querySelector('.trail-strip'); const frame = strip?.querySelector('.trail-frame.active');
      if (!strip || !frame) return null;
      const s = strip.getBoundingClientRect(); const f = frame.getBoundingClientRect();
      return { strip: { left: s.left, right: s.left + strip.clientWidth }, frame: { left: f.left, right: f.right },
               index: [...strip.querySelectorAll('.trail-frame')].indexOf(frame), frames: strip.querySelectorAll('.trail-frame').length };`);
  const inSight = async () => {
    const b = await trailBoxes();
    return b !== null && b.frame.left >= b.strip.left - 1 && b.frame.right <= b.strip.right + 1 ? b : false;
  };

  test("picking an early frame, and a restore adding a version, keep the active frame whole in the strip", async () => {
    const projectId = (await session.invoke("list_projects")).value[0].id;
    const versions = async () => {
      const events = await session.invoke("get_project_events", { projectId, limit: 200 });
      return events.value.filter((e) => e.path === TRAIL).length;
    };
    for (let i = 0; i < 9; i++) {
      writeFileSync(join(folder, TRAIL), pngBytes(32 + i, 24, [30 * i, 255 - 25 * i, 90]));
      await waitFor(`version ${i + 1} of ${TRAIL}`, async () => (await versions()) === i + 1, 20000);
    }
    await waitFor("the inspector closed", async () => {
      await session.execute("document.querySelector('.inspector button[aria-label=\"Close inspector\"]')?.click();");
      return session.execute("return !document.querySelector('.inspector');");
    });
    await openInspector(TRAIL);
    await waitFor("nine frames, the newest active and in sight", async () => {
      const b = await inSight();
      return b && b.frames === 9 && b.index === 8;
    }, 5000);

    // The first frame, picked with a click where it shows at the strip's left edge.
    const at = await session.execute(`const strip = document.querySelector('.trail-strip'); strip.scrollLeft = 60;
      const s = strip.getBoundingClientRect(); const f = strip.querySelector('.trail-frame .trail-plate').getBoundingClientRect();
      return { x: Math.round(Math.max(s.left, f.left) + 12), y: Math.round(f.top + f.height / 2) };`);
    await session.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", x: at.x, y: at.y, origin: "viewport", duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }]);
    await waitFor("the first frame active and whole in the strip", async () => (await inSight())?.index === 0, 5000);
    await shot("workspace-room-trail-first.png");

    // The third version, restored in place: a version is added at the end, the third stays active and in sight.
    await session.keys("\uE014", "\uE014");
    await waitFor("the third frame active", async () => (await trailBoxes())?.index === 2, 5000);
    await clickButton(session, "Restore", { within: ".inspector-actions" });
    await clickButton(session, "Restore", { within: ".restore-choices" });
    await waitFor("the restored version on the trail", async () => (await trailBoxes())?.frames === 10, 20000);
    const after = await waitFor("the active frame whole in the strip", inSight, 5000);
    assert.equal(after.index, 2);
    await shot("workspace-room-trail-restored.png");
    await clickButton(session, "Close", { within: ".restore" });
  });
});

describe("a narrow window", () => {
  test("below 1080 px the panel takes the whole width and the stage steps aside", async () => {
    await resizeWindow(1000, 700);
    const [panel, stage] = await boxes(".workspace-panel", ".workspace-stage");
    const width = await session.execute("return window.innerWidth;");
    assert.ok(panel.left <= 0.5 && Math.abs(panel.width - width) <= 1, JSON.stringify(panel));
    assert.ok(stage === null || stage.width === 0, `the stage is still shown: ${JSON.stringify(stage)}`);
    await shot("workspace-room-narrow.png");
    await resizeWindow(1320, 860);
    const [wide] = await boxes(".workspace-stage");
    assert.ok(wide.width > 800, JSON.stringify(wide));
  });
});
