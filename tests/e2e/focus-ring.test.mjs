// The focus ring belongs to the keyboard: a control reached by a mouse click shows none, not even
// after the shell's own keys are pressed (the engine starts matching :focus-visible on a clicked
// control at the first key), while Tab brings the ring to the control it reaches.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { screenshot } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { startXvfb } from "./support/xvfb.mjs";
import { createProject, frames, KEY, writeVersions } from "./timeline-history.mjs";

let xvfb;
let app;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "focus-ring" });
  const project = await createProject(app, "Rings");
  await writeVersions(app, project.folder, [
    { file: "first.png", colour: [200, 60, 60] },
    { file: "second.png", colour: [60, 200, 60] },
  ]);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** The focused element and the outline the page draws around it. */
const focused = () =>
  app.session.execute(
    `const e = document.activeElement;
     const c = e?.getAttribute("class") ?? "";
     return { element: e === document.body ? "body" : c, outline: e ? getComputedStyle(e).outlineStyle : "none" };`,
  );

// Each gesture is a real click of the window, then keys of the shell that do not move the focus.
const clicks = [
  ["a lens tab", ".lens-bar button:nth-child(3)", "lens-item", [",", "."]],
  ["a timeline tick", ".timeline-tick-hit", "timeline-drawing", ["[", "]"]],
  ["the replay key", ".transport-replay", "transport-replay", [KEY.SPACE]],
];

for (const [what, target, focusedClass, keys] of clicks) {
  test(`a click on ${what} focuses it without a ring, and the shell's keys leave it without one`, async () => {
    await app.session.click(target);
    await frames(app.session);
    let now = await focused();
    assert.ok(now.element.split(" ").includes(focusedClass), `the click focused ${now.element}`);
    assert.equal(now.outline, "none", `no ring after the click on ${what}`);
    for (const key of keys) await app.session.keys(key);
    await frames(app.session);
    now = await focused();
    assert.equal(now.outline, "none", `no ring after the keys, on ${now.element}`);
  });
}

test("Tab after a click brings the ring to the control it reaches", async () => {
  await app.session.click(".lens-bar button:nth-child(1)");
  await app.session.keys(KEY.TAB);
  await frames(app.session);
  const now = await focused();
  assert.notEqual(now.element, "body");
  assert.equal(now.outline, "solid", `the ring around ${now.element}`);
  await screenshot(xvfb.display, "focus-ring-tab.png");
});
