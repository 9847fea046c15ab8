// The STATE lens of a folder of a few thousand pictures builds only the plates in and near the
// view, yet keeps the scroll range, the places and the texts of the whole grid.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { startXvfb } from "./support/xvfb.mjs";

// Files per folder ("" is the project root); the last folder sorts last.
const FOLDERS = [["", 40], ["alpha", 1200], ["beta", 7], ["gamma", 1453]];
const FILES = FOLDERS.reduce((sum, [, count]) => sum + count, 0);

let xvfb;
let app;
let folder;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "state-scroll" });
  folder = join(app.home.root, "Many Pictures");
  // A dozen real pictures, each file made distinct by bytes after the image's end.
  const photos = makePhotos(12, { width: 320, height: 200 });
  let n = 0;
  for (const [sub, count] of FOLDERS) {
    mkdirSync(join(folder, sub), { recursive: true });
    for (let i = 0; i < count; i++, n++) {
      const name = `shot-${String(i).padStart(4, "0")}.jpg`;
      writeFileSync(join(folder, sub, name), Buffer.concat([photos[n % photos.length], Buffer.from(`\n${n}\n`)]));
    }
  }
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** What the stage holds: the plates built (path from the tooltip's first line), the scroll. */
const stage = () =>
  app.session.execute(`
    const scroller = document.querySelector(".state-stage");
    const frame = scroller.getBoundingClientRect();
    return {
      summary: document.querySelector(".state-summary").textContent,
      scrollTop: scroller.scrollTop,
      range: scroller.scrollHeight,
      height: scroller.clientHeight,
      groups: [...document.querySelectorAll(".state-group")].map((g) => [
        g.querySelector(".state-group-name").textContent,
        g.querySelector(".state-group-count").textContent,
      ]),
      plates: [...document.querySelectorAll(".state-stage .plate")].map((p) => {
        const box = p.getBoundingClientRect();
        return { path: p.title.split("\\n")[0], top: box.top - frame.top, bottom: box.bottom - frame.top };
      }),
    };`);

/**
 * The whole field as the stage would build it in full: every section, with all its plates
 * (copies of a built one), laid out off screen at the field's width. Gives each section's top
 * and height and the field's height, to hold the built field against.
 */
const fullField = () =>
  app.session.execute(
    `const [folders] = arguments;
     const field = document.querySelector(".state-field");
     const copy = document.createElement("div");
     copy.className = field.className;
     copy.style.cssText = "position: absolute; left: 0; top: 0; visibility: hidden; width: " + field.clientWidth + "px";
     copy.append(field.querySelector(".state-header").cloneNode(true));
     const plate = field.querySelector(".state-grid > .plate").cloneNode(true);
     plate.classList.remove("plate-arrive", "plate-selected", "plate-active");
     const model = field.querySelector(".state-group");
     for (const [name, count] of folders) {
       const section = model.cloneNode(true);
       section.querySelector(".state-group-name").textContent = name;
       const grid = section.querySelector(".state-grid");
       grid.removeAttribute("style");
       grid.replaceChildren(...Array.from({ length: count }, () => plate.cloneNode(true)));
       copy.append(section);
     }
     field.parentElement.append(copy);
     const whole = copy.getBoundingClientRect();
     const sections = [...copy.querySelectorAll(".state-group")].map((s) => {
       const box = s.getBoundingClientRect();
       return { top: box.top - whole.top, height: box.height,
                plates: [...s.querySelectorAll(".plate")].map((p) => p.getBoundingClientRect().top - box.top) };
     });
     copy.remove();
     return { sections, height: whole.height };`,
    [FOLDERS.map(([sub, count]) => [sub === "" ? "PROJECT ROOT" : `${sub}/`, count])],
  );

/** Once no plate is still fading in (the fade moves it). */
const settled = () =>
  waitFor("the plates to settle", () =>
    app.session.execute(`return document.getAnimations().every((a) => a.playState === "finished" || a.effect?.getTiming().iterations === Infinity);`),
  );

/** Marks the built plate of `path` as "picked" for a click or a later look. */
const markPlate = (path) =>
  app.session.execute(
    `[...document.querySelectorAll(".state-stage .plate")].find((p) => p.title.split("\\n")[0] === arguments[0]).setAttribute("data-e2e", "picked");`,
    [path],
  );

const groupIndex = (path) => FOLDERS.findIndex(([sub]) => (sub === "" ? !path.includes("/") : path.startsWith(`${sub}/`)));

test("only the plates near the view are built, each where the whole grid holds it", async () => {
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project");
  await clickButton(app.session, "Create and start watching");
  await waitForSelector(app.session, ".masthead");
  const projectId = (await app.session.invoke("list_projects")).value[0].id;
  await waitFor(
    "every file recorded",
    async () => (await app.session.invoke("get_project_stats", { projectId })).value.snapshot_count === FILES,
    90000,
  );
  const top = await waitFor("every file in the stage", async () => {
    const s = await stage();
    return s.summary.startsWith(`${FILES} files · `) && s.plates.length > 0 && s;
  }, 30000);
  assert.ok(top.plates.length < 400, `${top.plates.length} plates built for ${FILES} files`);
  assert.deepEqual(top.groups[0], ["PROJECT ROOT", "40"]);

  // Each built section and plate at its place in the whole grid, and the range its height.
  const place = async () => {
    await settled();
    const full = await fullField();
    const s = await stage();
    assert.ok(Math.abs(s.range - Math.max(s.height, full.height)) <= 2, `range ${s.range}, whole grid ${full.height}`);
    const sections = await app.session.execute(
      `const field = document.querySelector(".state-field").getBoundingClientRect();
       return [...document.querySelectorAll(".state-group")].map((s) => {
         const box = s.getBoundingClientRect();
         return [s.querySelector(".state-group-name").textContent, box.top - field.top,
                 [...s.querySelectorAll(".plate")].map((p) => [p.title.split("\\n")[0], p.getBoundingClientRect().top - box.top])];
       });`,
    );
    for (const [name, offset, plates] of sections) {
      const g = FOLDERS.findIndex(([sub]) => (sub === "" ? "PROJECT ROOT" : `${sub}/`) === name);
      assert.ok(Math.abs(offset - full.sections[g].top) <= 2, `${name} at ${offset}, whole grid ${full.sections[g].top}`);
      for (const [path, y] of plates) {
        const i = Number(path.match(/shot-(\d+)/)[1]);
        assert.ok(Math.abs(y - full.sections[g].plates[i]) <= 2, `${path} at ${y}, whole grid ${full.sections[g].plates[i]}`);
      }
    }
    return s;
  };
  await place();
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.session.screenshot(join(artefactDir(), "state-scroll-top.png"));

  // Scrolled to the middle of the long folder: the plates there are built, and in their places.
  await app.session.execute(`const s = document.querySelector(".state-stage"); s.scrollTop = s.scrollHeight * 0.3;`);
  const middle = await waitFor("the middle plates", async () => {
    const s = await stage();
    return s.plates.some((p) => p.path.startsWith("alpha/") && p.top >= 0 && p.bottom <= s.height) && s;
  });
  assert.ok(middle.plates.length < 400);
  // Plates built because the view reached them show at once: only a file new in the state fades in.
  assert.equal(await app.session.execute(`return document.querySelectorAll(".state-stage .plate-arrive").length;`), 0);
  await place();

  // Scrolled to the end: the last folder's last plate is in sight, the count says all of them.
  await app.session.execute(`const s = document.querySelector(".state-stage"); s.scrollTop = s.scrollHeight;`);
  const last = `gamma/shot-${String(FOLDERS[3][1] - 1).padStart(4, "0")}.jpg`;
  const end = await waitFor("the last plate", async () => {
    const s = await stage();
    const plate = s.plates.find((p) => p.path === last);
    return plate && plate.bottom <= s.height && s;
  });
  assert.ok(end.plates.length < 400, `${end.plates.length} plates built at the end`);
  assert.deepEqual(end.groups.at(-1), ["gamma/", String(FOLDERS[3][1])]);
  assert.ok(end.summary.startsWith(`${FILES} files · `));
  assert.ok(end.plates.every((p) => groupIndex(p.path) >= 2), "no plate of the first folders stays built");
  await place();

  // A plate found there is selected by a click, and stays so when scrolled away and back.
  const name = `gamma/shot-${String(FOLDERS[3][1] - 5).padStart(4, "0")}.jpg`;
  await markPlate(name);
  await app.session.click('[data-e2e="picked"]');
  const selected = () =>
    app.session.execute(
      `return [...document.querySelectorAll(".plate-selected")].map((p) => [p.title.split("\\n")[0], p.getAttribute("aria-pressed")]);`,
    );
  await waitFor("the inspector on it", () =>
    app.session.execute("return document.querySelector('.inspector-name')?.title === arguments[0];", [name]),
  );
  // The inspector narrows the stage: the grid has fewer columns and is laid out again, and the
  // offset stays where it was, as a browser keeps it; the end is reached by scrolling again.
  const isSelected = async () => JSON.stringify(await selected()) === JSON.stringify([[name, "true"]]);
  await app.session.execute(`const s = document.querySelector(".state-stage"); s.scrollTop = s.scrollHeight;`);
  await waitFor("the plate selected", isSelected);
  await place();
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.session.screenshot(join(artefactDir(), "state-scroll-end.png"));

  await app.session.execute(`document.querySelector(".state-stage").scrollTop = 0;`);
  await waitFor("the top again", async () => (await stage()).plates.some((p) => p.path === "shot-0000.jpg"));
  assert.deepEqual(await selected(), []);
  await app.session.execute(`const s = document.querySelector(".state-stage"); s.scrollTop = s.scrollHeight;`);
  await waitFor("the selected plate again", isSelected);

  // Another lens hides the stage; its plates stay built and show again at once on the way back.
  const marked = () => app.session.execute(`return !!document.querySelector('.state-stage .plate[data-e2e="picked"]');`);
  await markPlate(name);
  await clickButton(app.session, "Evolution", { within: '[aria-label="Reading of the history"]' });
  await waitForSelector(app.session, ".lane");
  assert.equal(await marked(), true, "the hidden stage keeps its plates");
  await clickButton(app.session, "State", { within: '[aria-label="Reading of the history"]' });
  await waitFor("the stage shown again", () => app.session.execute(`return document.querySelector(".state-stage").clientHeight > 0;`));
  assert.equal(await marked(), true, "the plates shown again are the ones built before");
  await waitFor("the selected plate in sight", isSelected);

  // A file new in the state fades in; the plates built again by the scroll back do not.
  await app.session.execute(`document.querySelector(".state-stage").scrollTop = 0;`);
  await waitFor("the top again", async () => (await stage()).plates.some((p) => p.path === "shot-0001.jpg"));
  writeFileSync(join(folder, "arrival.jpg"), makePhotos(1, { width: 320, height: 200, seed: 9 })[0]);
  const fades = () =>
    app.session.execute(
      `return Object.fromEntries([...document.querySelectorAll(".state-stage .plate")].map((p) => [p.title.split("\\n")[0], p.classList.contains("plate-arrive")]));`,
    );
  const arrived = await waitFor("the new file's plate", async () => {
    const f = await fades();
    return "arrival.jpg" in f && f;
  }, 30000);
  assert.equal(arrived["arrival.jpg"], true);
  assert.equal(arrived["shot-0001.jpg"], false);
});
