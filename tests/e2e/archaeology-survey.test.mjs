// Surveying folders for an image's source in the real window: the progress row while the survey
// runs, its notice, the SOURCES lens with the candidate's relation, marks, measurements and the
// sweep's counts, the TRAIL lens with its scrubber and what changed at each stage, and Stop.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { chooseLens, enterArchaeology, openImage, shot as shotOf, shownName } from "./support/archaeology.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, KEY, pageText, painted, waitForSelector, waitForText } from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { pngBytes } from "./support/png.mjs";
import { makeSlowRoots, recordedSurvey, recordSurvey, waitForSurveyEnd } from "./support/survey.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let sources;
let outside;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "archaeology-survey" });
  session = app.session;
  // The folder searched: the original photograph, a text file, an empty image and an unrelated
  // flat picture. The subjects stay outside it: a half-size copy and a cropped, reduced one.
  sources = join(app.home.root, "camera roll");
  outside = join(app.home.root, "outside");
  mkdirSync(sources);
  mkdirSync(outside);
  const [photo] = makePhotos(1, { width: 640, height: 480 });
  writeFileSync(join(sources, "original.jpg"), photo);
  writeFileSync(join(sources, "notes.txt"), "not a picture\n");
  writeFileSync(join(sources, "empty.png"), "");
  writeFileSync(join(sources, "unrelated.png"), pngBytes(48, 48, [20, 180, 60]));
  execFileSync("convert", [join(sources, "original.jpg"), "-resize", "320x240", join(outside, "small.png")]);
  execFileSync("convert", [
    join(sources, "original.jpg"), "-crop", "400x300+100+80", "+repage", "-resize", "200x150", join(outside, "crop.png"),
  ]);
  await enterArchaeology(session);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const shot = (name) => shotOf(session, xvfb.display, name);

/**
 * Chooses `roots` in the scripted folder chooser, surveys them for the shown artifact and waits
 * until the survey has answered and its notice shows.
 */
async function survey(roots, notice, options) {
  await recordSurvey(session, options);
  app.home.answerDialogs(roots);
  await clickButton(session, "Search folders for its source");
  await waitForSurveyEnd(session);
  await waitForText(session, notice);
}

const candidates = () =>
  session.execute(
    `return [...document.querySelectorAll(".source")].map((c) => ({
       name: c.querySelector(".source__name").textContent,
       relation: c.querySelector(".source__relation").textContent,
       path: c.querySelector(".source__path")?.getAttribute("title") ?? null,
       side: c.querySelector(".source__side").innerText.split("\\n"),
       marks: [...c.querySelectorAll(".source__mark")].map((m) => ({
         label: m.querySelector(".source__mark-label").textContent,
         grade: m.querySelector(".grade-tag").textContent,
         struck: m.querySelector(".source__mark-label--struck") !== null,
         tooltip: m.title })),
       collapse: c.querySelector(".source__collapse")?.textContent.trim() ?? null }));`,
  );

const sweepCounts = () =>
  session.execute(
    `const s = document.querySelector(".sweep-summary");
     if (!s) return null;
     return {
       roots: [...s.querySelectorAll(".sweep-summary__roots li")].map((li) => li.textContent),
       counts: Object.fromEntries([...s.querySelectorAll(".sweep-summary__count")].map((c) =>
         [c.querySelector("dt").textContent, c.querySelector("dd").textContent])),
       caveats: [...s.querySelectorAll(".sweep-summary__caveat")].map((p) => p.textContent) };`,
  );

const trail = () =>
  session.execute(
    `const t = document.querySelector(".arch-trail");
     const slider = t.querySelector("input[type=range]");
     return {
       badge: t.querySelector(".arch-trail__badge").textContent,
       nodes: [...t.querySelectorAll(".arch-trail__node")].map((n) => ({
         label: n.querySelector(".arch-trail__node-label").textContent,
         pressed: n.getAttribute("aria-pressed") === "true",
         fileless: n.classList.contains("arch-trail__node--fileless") })),
       slider: slider && { value: slider.value, max: slider.max, name: slider.getAttribute("aria-label") },
       position: t.querySelector(".arch-trail__position")?.textContent ?? null,
       detail: t.querySelector(".arch-trail__detail-label").textContent,
       open: [...t.querySelectorAll(".arch-trail__detail button")].some((b) => b.textContent === "Open this image"),
       nofile: t.querySelector(".arch-trail__nofile")?.textContent ?? null,
       changed: t.querySelector(".arch-trail__changed") && Object.fromEntries(
         [...t.querySelectorAll(".arch-trail__fact")].map((f) => [f.querySelector("dt").textContent, f.querySelector("dd").textContent])),
       because: [...t.querySelectorAll(".arch-trail__because .evidence-lines__label")].map((l) => l.textContent) };`,
  );

/** Waits until no trail node is still easing into its new border. */
const settledTrail = () =>
  waitFor("the trail's nodes to settle", () =>
    session.execute(`return [...document.querySelectorAll(".arch-trail__node")].every((n) => n.getAnimations().length === 0);`),
  );

describe("a survey of one folder", () => {
  test("the progress row shows while the survey runs, and the notice counts one candidate", async () => {
    await openImage(app, join(outside, "small.png"), "small.png");
    await survey([sources], "1 candidate found.");
    const { rows, events } = await recordedSurvey(session);
    assert.equal(rows[0], null, "no row before the survey");
    assert.deepEqual(rows[1], {
      phase: "STARTING",
      counts: "0 files seen · 0 examined · 0 B read",
      current: null,
      stop: true,
      searchDisabled: true,
      fill: { animation: "arch-sweep", opacity: "1", width: "49px" },
    });
    assert.equal(rows.at(-1), null, "the row is gone when the survey has answered");
    const analysing = rows.find((r) => r?.phase === "ANALYSING" && r.current === "original.jpg");
    assert.ok(analysing, `the row named the candidate being analysed: ${JSON.stringify(rows)}`);
    assert.match(analysing.counts, /^4 files seen · 2 examined · [\d.]+ KB read$/);
    assert.deepEqual(
      events.map((e) => [e.phase, e.current]),
      [
        ["ANALYSING", null],
        ["ANALYSING", "original.jpg"],
      ],
    );
    const chooser = app.home.messages().at(-1);
    assert.equal(chooser.kind, "choose_folders");
    assert.equal(chooser.title, "Choose folders for KELVORAN to search");
    assert.equal(await session.execute(`return document.querySelector(".arch-error") === null;`), true);
  });

  test("the SOURCES lens shows the candidate as the image's source, with its mark and the sweep's counts", async () => {
    await chooseLens(session, "SOURCES");
    const [candidate, ...others] = await candidates();
    assert.deepEqual(others, []);
    assert.equal(candidate.name, "original.jpg");
    assert.equal(candidate.relation, "this image is a resize of it");
    assert.equal(candidate.path, join(sources, "original.jpg"));
    assert.equal(candidate.side[0], "640 x 480");
    const resized = candidate.marks.find((m) => m.label === "Resized");
    assert.ok(resized, JSON.stringify(candidate.marks));
    assert.equal(resized.grade, "INFERRED");
    assert.equal(resized.struck, false);
    assert.ok(resized.tooltip.length > 0, "the mark's explanation is its tooltip");
    assert.match(candidate.collapse, /^difference fell \d+% under normalisation$/);
    const group = await session.execute(
      `const g = document.querySelector(".sources__group"); return [g.querySelector(".grade-tag").textContent, g.querySelector(".sources__blurb").textContent];`,
    );
    assert.deepEqual(group, [
      "INFERRED",
      "Deterministic measurement that passed the strong threshold for its test. Reproducible, and still a deduction.",
    ]);
    const summary = await sweepCounts();
    assert.deepEqual(summary.roots, [sources]);
    assert.equal(summary.counts["Files seen"], "4");
    assert.equal(summary.counts["Images opened"], "2");
    assert.equal(summary.counts["Fingerprinted"], "2");
    assert.equal(summary.counts["Skipped, not an image"], "1");
    assert.equal(summary.counts["Skipped, too large"], "0");
    assert.match(summary.counts["Took"], /^\d+\.\ds$/);
    assert.deepEqual(summary.caveats, []);
    await shot("archaeology-survey-sources.png");

    await clickButton(session, "Show the measurements");
    await waitForSelector(session, ".source__measurements .cascade");
    const measured = await session.execute(
      `const m = document.querySelector(".source__measurements");
       return {
         label: m.querySelector(".cascade .label").textContent,
         stages: [...m.querySelectorAll(".cascade__stage")].map((s) => s.textContent),
         fills: [...m.querySelectorAll(".cascade__fill")].map((f) => parseFloat(f.style.width)),
         values: [...m.querySelectorAll(".cascade__value")].map((v) => v.textContent),
         toggle: document.querySelector(".source__toggle").textContent };`,
    );
    assert.equal(measured.label, "How the difference was reduced");
    assert.equal(measured.stages[0], "RAW");
    assert.ok(measured.stages.length >= 2);
    assert.ok(measured.fills.every((w) => w >= 0.5 && w <= 100), JSON.stringify(measured.fills));
    for (const value of measured.values) assert.match(value, /^\d+\.\d\d \/ 255( · \d+\.\d% of the frame)?$/);
    assert.equal(measured.toggle, "Hide the measurements");
    await session.execute(`document.querySelector(".source__measurements").scrollIntoView({ block: "start" });`);
    await shot("archaeology-survey-measurements.png");
  });

  test("opening the candidate drops the sweep's summary; coming back shows the finding without it", async () => {
    await clickButton(session, "original.jpg", { within: ".source__head" });
    await waitFor("the candidate's investigation", async () => (await shownName(session)) === "original.jpg");
    assert.match(
      await pageText(session),
      /Nothing has been compared against this image yet\. Choose folders to search and KELVORAN will look for candidates\./,
    );
    assert.equal(await sweepCounts(), null);
    await session.execute(`[...document.querySelectorAll(".arch-shelf-item")].find((b) => b.textContent.includes("small.png")).click();`);
    await waitFor("the subject's investigation", async () => (await shownName(session)) === "small.png");
    await waitForSelector(session, ".source");
    assert.equal(await sweepCounts(), null);
  });

  test("a cancelled folder chooser starts nothing; a folder that is gone is the error line", async () => {
    await recordSurvey(session);
    const asked = app.home.messages().length;
    app.home.answerDialogs(null);
    await clickButton(session, "Search folders for its source");
    await waitFor("the chooser to be asked", () => app.home.messages().length > asked);
    assert.equal(app.home.messages().at(-1).kind, "choose_folders");
    await painted(session);
    assert.deepEqual((await recordedSurvey(session)).rows, [null], "no progress row");
    assert.equal(await session.execute(`return document.querySelector(".arch-error") === null;`), true);

    const gone = join(app.home.root, "unplugged drive");
    await recordSurvey(session);
    app.home.answerDialogs([gone]);
    await clickButton(session, "Search folders for its source");
    await waitForSurveyEnd(session);
    await waitForSelector(session, ".arch-error");
    const line = await session.execute(`return document.querySelector(".arch-error").textContent;`);
    assert.ok(line.endsWith(`${gone} is not a folder`), line);
    assert.equal(await session.execute(`return document.querySelector(".sweep-summary") === null;`), true);
  });
});

describe("the TRAIL lens", () => {
  test("a cropped copy's trail runs from the original through the crop, with a scrubber", async () => {
    await openImage(app, join(outside, "crop.png"), "crop.png");
    await survey([sources], "1 candidate found.");
    await chooseLens(session, "TRAIL");
    await settledTrail();
    const last = await trail();
    assert.deepEqual(
      last.nodes.map((n) => [n.label, n.pressed, n.fileless]),
      [
        ["original.jpg, EARLIEST FOUND", false, false],
        ["CROPPED?", false, true],
        ["crop.png, CURRENT", true, false],
      ],
    );
    assert.equal(last.badge, "ORDER MEASURED");
    assert.deepEqual(last.slider, { value: "2", max: "2", name: "Move through the reconstructed stages" });
    assert.equal(last.position, "3 / 3");
    assert.equal(last.detail, "crop.png, CURRENT");
    assert.equal(last.open, true);
    assert.match(last.changed.Canvas, /^\d+ x \d+ → 200 x 150$/);
    assert.match(last.changed.Scale, /^0\.\d{3}x$/);
    assert.equal(last.changed.Evidence, "FACT");
    assert.equal(last.changed["Position in the sequence"], "measured");
    assert.deepEqual(last.because, ["Dimensions"]);
    await shot("archaeology-trail-current.png");

    await session.execute(`document.querySelector(".arch-trail input[type=range]").focus();`);
    await session.keys(KEY.HOME);
    await waitFor("the first stage", async () => (await trail()).position === "1 / 3");
    const first = await trail();
    assert.equal(first.detail, "original.jpg, EARLIEST FOUND");
    assert.equal(first.changed, null, "nothing is compared before the first stage");
    assert.equal(await session.execute(`return document.body.innerText.includes("What changed here");`), false);
    assert.deepEqual(
      first.nodes.map((n) => n.pressed),
      [true, false, false],
    );

    await session.keys(KEY.RIGHT);
    await waitFor("the reconstructed stage", async () => (await trail()).position === "2 / 3");
    const crop = await trail();
    assert.equal(crop.detail, "CROPPED?");
    assert.equal(crop.open, false);
    assert.equal(crop.nofile, "no file exists in this state");
    assert.match(crop.changed.Canvas, /^640 x 480 → \d+ x \d+$/);
    assert.equal(crop.changed.Transformation, "Cropped");
    assert.equal(crop.changed.Evidence, "INFERRED");
    await session.execute(`document.querySelector(".arch-trail__changed").scrollIntoView({ block: "end" });`);
    await settledTrail();
    await shot("archaeology-trail-step.png");

    await session.click(".arch-trail__step:nth-child(3) .arch-trail__node");
    await waitFor("the node's stage", async () => (await trail()).position === "3 / 3");
    await session.click(".arch-trail__step:nth-child(1) .arch-trail__node");
    await waitFor("the earliest stage", async () => (await trail()).position === "1 / 3");
    await clickButton(session, "Open this image", { within: ".arch-trail__detail" });
    await waitFor("the original's investigation", async () => (await shownName(session)) === "original.jpg");
    assert.equal(await session.execute(`return document.querySelectorAll(".arch-trail__node").length;`), 1);
    assert.equal(await session.execute(`return document.querySelector(".arch-trail input[type=range]") === null;`), true);
  });
});

describe("Stop", () => {
  test("stops the walk: the CANCELLED event, no candidates, and a summary that says it was stopped", async () => {
    const lone = join(outside, "lone.png");
    writeFileSync(lone, pngBytes(40, 30, [200, 40, 120]));
    await openImage(app, lone, "lone.png");
    const roots = makeSlowRoots(join(app.home.root, "slow survey"));
    await chooseLens(session, "SOURCES");
    await survey(roots, "Nothing in 2 folders connects to this image.", { stopOnSweeping: true });
    const { rows, events } = await recordedSurvey(session);
    assert.ok(rows.some((r) => r?.phase === "SWEEPING"), JSON.stringify(rows));
    assert.equal(events.at(-1).phase, "CANCELLED");
    assert.ok(!events.some((e) => e.phase === "ANALYSING"), JSON.stringify(events));
    const sweeping = rows.find((r) => r?.phase === "SWEEPING");
    assert.match(sweeping.counts, /^\d+ files seen · 0 examined · 0 B read$/);
    assert.match(sweeping.current, /^empty-\d{3}\.png$/);
    assert.match(
      await pageText(session),
      /Nothing in the folders searched connects to this image\. That is not proof it came from nowhere, only that nothing KELVORAN was shown matches it\./,
    );
    const summary = await sweepCounts();
    assert.deepEqual(summary.roots, roots);
    assert.ok(
      summary.caveats.includes(
        "This sweep was stopped before it finished. Anything not listed was not ruled out, it was not examined.",
      ),
      JSON.stringify(summary.caveats),
    );
    await shot("archaeology-survey-stopped.png");
  });
});
