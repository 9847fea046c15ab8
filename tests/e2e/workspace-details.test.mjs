// The small faults a new user saw in the workspace, each in the real window at the default size:
// the axis never prints one label twice, the "+" screen shows no "Viewing" item, a move into
// another folder names the folders in the log, TEMPORAL strands are dotted, the lanes and the
// timeline give an instant one x with whole marks at the ends, and a notice cut short shows its
// whole text as a tooltip.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { createProject, frames, writeVersions } from "./timeline-history.mjs";
import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForGone, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let folder;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "workspace-details" });
  session = app.session;
  ({ folder } = await createProject(app, "details"));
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

const count = (selector) => session.execute("return document.querySelectorAll(arguments[0]).length;", [selector]);
const statusTexts = () => session.execute("return [...document.querySelectorAll('.status-bar .status-item')].map((e) => e.textContent);");

async function shot(name) {
  await frames(session, 2);
  return session.screenshot(join(artefactDir(), name));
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

describe("the timeline's axis", () => {
  test("a window of a few seconds or minutes never prints a label twice in a row", async () => {
    const labels = await session.execute("return [...document.querySelectorAll('.timeline-axis-labels text')].map((t) => t.textContent);");
    assert.equal(labels.length, 6);
    for (let i = 1; i < labels.length; i++) assert.notEqual(labels[i], labels[i - 1], labels.join(" "));
  });
});

describe("the status bar", () => {
  test('the "Viewing" item leaves with the workspace for the "+" screen, and comes back with it', async () => {
    await clickButton(session, "←", { within: ".transport" });
    await waitFor("the Viewing item", async () => (await statusTexts()).some((t) => t.startsWith("Viewing ")));
    await clickButton(session, "+", { within: ".top-bar" });
    await waitForSelector(session, ".creation-screen");
    assert.deepEqual((await statusTexts()).filter((t) => t.startsWith("Viewing ") || t.startsWith("Drag the timeline")), []);
    await clickButton(session, "Cancel", { within: ".creation-screen" });
    await waitForSelector(session, ".workspace .timeline");
    assert.ok((await statusTexts()).some((t) => t.startsWith("Viewing ")));
    await clickButton(session, "Return to now", { within: ".transport" });
  });

  test("a notice cut by the ellipsis carries its whole text as a tooltip", async () => {
    await resizeWindow(1000, 700);
    try {
      await clickButton(session, "Rescan", { within: ".masthead" });
      await waitForSelector(session, ".status-notice");
      const notice = await session.execute(
        "const n = document.querySelector('.status-notice'); return { text: n.textContent, title: n.title, cut: n.scrollWidth > n.clientWidth };",
      );
      assert.equal(notice.cut, true, "the notice fits: the window is not narrow enough to test the tooltip");
      assert.match(notice.text, /^Scan: 3 files seen/);
      assert.equal(notice.title, notice.text);
    } finally {
      await resizeWindow(1320, 860);
    }
  });
});

describe("the log", () => {
  test("a move into another folder under the same name shows the folders", async () => {
    mkdirSync(join(folder, "archive"));
    renameSync(join(folder, "a.png"), join(folder, "archive", "a.png"));
    await clickButton(session, "Log", { within: ".masthead" });
    await waitFor("the move in the log", () =>
      session.execute("return [...document.querySelectorAll('.log-row')].some((r) => r.textContent.includes('→'));"), 20000);
    const path = await session.execute(
      "return [...document.querySelectorAll('.log-row')].map((r) => r.querySelector('.log-path')?.textContent ?? r.textContent).find((t) => t.includes('→'));",
    );
    assert.equal(path.trim(), "a.png → archive/a.png");
    await clickButton(session, "Log", { within: ".masthead" });
    await waitForGone(session, ".log-panel");
  });
});

describe("the lenses", () => {
  test("TEMPORAL strands are dotted: lit pixels alternate with dark ones along the line", async () => {
    await clickButton(session, "Relations", { within: ".masthead" });
    await waitForSelector(session, ".strand .strand-line.grade-temporal");
    const lines = await session.execute(
      `return [...document.querySelectorAll('.strand .strand-line.grade-temporal')].slice(0, 4).map((e) => {
         const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width }; });`,
    );
    const file = await shot("workspace-details-relations.png");
    for (const line of lines) {
      const x = Math.ceil(line.x) + 1;
      const row = execFileSync("convert", [file, "-crop", `60x1+${x}+${Math.floor(line.y)}`, "+repage", "-depth", "8", "rgb:-"]);
      const lit = [];
      for (let i = 0; i < row.length; i += 3) lit.push(row[i] + row[i + 1] + row[i + 2] > 3 * 60);
      const dark = lit.filter((v) => !v).length;
      assert.ok(dark >= 30 && dark <= 45, `the line at ${JSON.stringify(line)} is not dotted: ${lit.map((v) => (v ? "#" : ".")).join("")}`);
    }
  });

  test("the lanes and the timeline give one instant one x, with whole marks at the window's ends", async () => {
    await clickButton(session, "Evolution", { within: ".masthead" });
    await waitForSelector(session, ".lane .mark");
    // The timeline's playhead glides to a new x: wait until it has arrived where the lanes have theirs.
    const playheads = () =>
      session.execute(`const centre = (e) => { const r = e.getBoundingClientRect(); return r.left + r.width / 2; };
        return [centre(document.querySelector('.evolution-playhead')), centre(document.querySelector('.timeline-playhead line'))];`);
    await waitFor("the two playheads at one x", async () => {
      const [lanes, timeline] = await playheads();
      return Math.abs(lanes - timeline) <= 1.5;
    }, 3000);
    const geometry = await session.execute(`
      const centre = (e) => { const r = e.getBoundingClientRect(); return r.left + r.width / 2; };
      const marks = [...document.querySelectorAll('.lane .mark .mark-glyph')];
      return {
        marks: marks.map(centre).sort((a, b) => a - b),
        ticks: [...document.querySelectorAll('.timeline-tick line')].map(centre).sort((a, b) => a - b),
        glyphs: marks.map((g) => { const r = g.getBoundingClientRect(); return [r.left, r.right]; }),
        tracks: [...document.querySelectorAll('.lane-track')].map((t) => { const r = t.getBoundingClientRect(); return [r.left, r.right]; }),
      };`);
    await shot("workspace-details-evolution.png");
    assert.equal(geometry.marks.length, geometry.ticks.length);
    geometry.marks.forEach((x, i) =>
      assert.ok(Math.abs(x - geometry.ticks[i]) <= 1, `event ${i}: lane mark at ${x}, timeline tick at ${geometry.ticks[i]}`));
    const [left, right] = geometry.tracks[0];
    for (const [gl, gr] of geometry.glyphs) assert.ok(gl >= left && gr <= right, `a glyph [${gl}, ${gr}] cut by the track [${left}, ${right}]`);
    await clickButton(session, "State", { within: ".masthead" });
  });
});
