// The project workspace's three readings of a real watched folder: STATE plates with thumbnails
// through the "kelvoran" scheme, EVOLUTION lanes, RELATIONS strands, and forgetting a project
// only after the inline confirmation.
import assert from "node:assert/strict";
import { closeSync, copyFileSync, ftruncateSync, mkdirSync, openSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { pngBytes } from "./support/png.mjs";
import { startXvfb } from "./support/xvfb.mjs";

// One byte more than the engine keeps: recorded, but its content is not retained.
const MAX_OBJECT_BYTES = 268_435_456;

let xvfb;
let app;
let folder;
let projectId;

const gradient = (shift) => (x, y) => [(x * 4 + shift) & 255, (y * 5) & 255, (128 + shift) & 255];

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "lenses" });
  folder = join(app.home.root, "Lens Work");
  mkdirSync(join(folder, "sub"), { recursive: true });
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** A screenshot once no state is loading and every transition and animation has ended. */
async function shot(name) {
  await waitFor("the page to settle", () =>
    app.session.execute(
      `return !document.querySelector(".state-loading") &&
         document.getAnimations().every((a) => a.playState === "finished" || a.effect?.getTiming().iterations === Infinity);`,
    ),
  );
  await app.session.executeAsync(
    "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
  );
  await app.session.screenshot(join(artefactDir(), `lenses-${name}.png`));
}

/** The page's reading of the plates: path (from the tooltip's first line), group, classes. */
function plates() {
  return app.session.execute(`
    return [...document.querySelectorAll(".state-group")].map((g) => ({
      group: g.querySelector(".state-group-name").textContent,
      count: g.querySelector(".state-group-count").textContent,
      plates: [...g.querySelectorAll(".plate")].map((p) => ({
        path: p.title.split("\\n")[0],
        name: p.querySelector(".plate-name").textContent,
        active: p.classList.contains("plate-active"),
        media: p.querySelector(".media-placeholder")
          ? [...p.querySelectorAll(".media-glyph, .media-label, .media-detail")].map((e) => e.textContent)
          : "image",
      })),
    }));`);
}

const platePaths = async () => (await plates()).flatMap((g) => g.plates.map((p) => p.path));

async function statsOf() {
  const reply = await app.session.invoke("get_project_stats", { projectId });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

/** Writes, then waits until the record holds `versions` versions in all. */
async function recorded(what, versions) {
  await waitFor(what, async () => (await statsOf()).snapshot_count >= versions, 30000);
}

async function lens(label) {
  await clickButton(app.session, label, { within: '[aria-label="Reading of the history"]' });
}

test("a watched folder's files appear as plates grouped by folder, the root first", async () => {
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project");
  await clickButton(app.session, "Create and start watching");
  await waitForSelector(app.session, ".masthead");
  const listed = await app.session.invoke("list_projects");
  projectId = listed.value[0].id;

  await waitForText(app.session, "Nothing recorded yet");
  // One file at a time, so that every change has an instant of its own.
  const writes = [
    ["a.png", () => writeFileSync(join(folder, "a.png"), pngBytes(96, 72, gradient(0)))],
    ["notes.txt", () => writeFileSync(join(folder, "notes.txt"), "first notes\n")],
    ["sub/b.png", () => writeFileSync(join(folder, "sub", "b.png"), pngBytes(48, 48, [40, 160, 220]))],
    [
      "big.bin",
      () => {
        const big = openSync(join(folder, "big.bin"), "w");
        ftruncateSync(big, MAX_OBJECT_BYTES + 1); // sparse: no disk is used
        closeSync(big);
      },
    ],
  ];
  for (const [path, write] of writes) {
    write();
    await waitFor(`the plate of ${path}`, async () => (await platePaths()).includes(path), 30000);
  }
  const groups = await plates();
  assert.deepEqual(
    groups.map((g) => [g.group, g.count, g.plates.map((p) => p.path)]),
    [
      ["PROJECT ROOT", "3", ["a.png", "big.bin", "notes.txt"]],
      ["sub/", "1", ["sub/b.png"]],
    ],
  );
  const byPath = Object.fromEntries(groups.flatMap((g) => g.plates).map((p) => [p.path, p]));
  assert.deepEqual(byPath["big.bin"].media, ["BIN", "not retained", "268 MB · content was too large to keep"]);
  assert.deepEqual(byPath["notes.txt"].media, ["TXT", "txt", "12 B"]);
  assert.equal(byPath["a.png"].media, "image");

  const header = await app.session.execute(`return document.querySelector(".state-header").innerText;`);
  assert.match(header, /STATE · LIVE/i);
  assert.match(header, /4 files · 268 MB/);

  // The thumbnails are real images served by the "kelvoran" scheme, loaded and decoded.
  const images = await waitFor(
    "both thumbnails to load",
    async () => {
      const found = await app.session.execute(`
        return [...document.querySelectorAll(".plate img")].map((img) => ({
          src: img.getAttribute("src"), loading: img.getAttribute("loading"), decoding: img.getAttribute("decoding"),
          draggable: img.getAttribute("draggable"), alt: img.alt, ok: img.complete && img.naturalWidth > 0,
          shown: getComputedStyle(img).opacity === "1" }));`);
      return found.length === 2 && found.every((i) => i.ok && i.shown) && found;
    },
    20000,
  );
  for (const img of images) {
    assert.match(img.src, /^kelvoran:\/\/localhost\/thumb\/card\/.+/);
    assert.deepEqual([img.loading, img.decoding, img.draggable], ["lazy", "async", "false"]);
  }
  assert.deepEqual(images.map((i) => i.alt).sort(), ["a.png", "sub/b.png"]);

  const readouts = await app.session.execute(
    `return [...document.querySelectorAll(".readout")].map((r) => [r.querySelector("dt").textContent, r.querySelector("dd").textContent]);`,
  );
  assert.deepEqual(readouts.slice(0, 3), [
    ["Files", "4"],
    ["Versions", "4"],
    ["Events", "4"],
  ]);
  await shot("state-first");
});

test("edits, a rename, a deletion and a copy: the live state follows, the past stays readable", async () => {
  writeFileSync(join(folder, "a.png"), pngBytes(96, 72, gradient(90)));
  await recorded("the second version of a.png", 5);
  writeFileSync(join(folder, "a.png"), pngBytes(96, 72, gradient(170)));
  await recorded("the third version of a.png", 6);
  renameSync(join(folder, "sub", "b.png"), join(folder, "sub", "c.png"));
  await waitFor("the renamed plate", async () => (await platePaths()).includes("sub/c.png"), 30000);
  rmSync(join(folder, "notes.txt"));
  await waitFor("the deleted plate to leave", async () => !(await platePaths()).includes("notes.txt"), 30000);
  copyFileSync(join(folder, "a.png"), join(folder, "copy.png"));
  await waitFor("the copy's plate", async () => (await platePaths()).includes("copy.png"), 30000);

  // An image whose bytes no decoder reads: its thumbnail route fails and the plate says so.
  writeFileSync(join(folder, "broken.png"), "these bytes are no image\n");
  await waitFor("the broken image's plate", async () => (await platePaths()).includes("broken.png"), 30000);
  const broken = await waitFor("the failed load to show", async () => {
    const plate = (await plates()).flatMap((g) => g.plates).find((p) => p.path === "broken.png");
    return plate.media !== "image" && plate;
  });
  assert.deepEqual(broken.media, ["PNG", "unavailable", "the stored content could not be read"]);

  assert.deepEqual(await platePaths(), ["a.png", "big.bin", "broken.png", "copy.png", "sub/c.png"]);
  await shot("state-live");
});

test("EVOLUTION: one lane per file, marks per event, aliases, deletion, focus and seeking", async () => {
  await lens("Evolution");
  await waitForSelector(app.session, ".lane");
  const lanes = await waitFor("six lanes", async () => {
    const found = await app.session.execute(`
      return [...document.querySelectorAll(".lane")].map((l) => ({
        name: l.querySelector(".lane-name").textContent,
        count: l.querySelector(".lane-count").textContent,
        deleted: l.querySelector(".lane-name").classList.contains("lane-deleted"),
        tooltip: l.querySelector(".lane-label").title,
        marks: [...l.querySelectorAll(".mark")].map((m) => m.dataset.eventType),
      }));`);
    return found.length === 6 && found;
  });
  const byName = Object.fromEntries(lanes.map((l) => [l.name, l]));
  assert.deepEqual(byName["a.png"].marks, ["CREATE", "MODIFY", "MODIFY"]);
  assert.equal(byName["a.png"].count, "3");
  assert.match(byName["a.png"].tooltip, /^a\.png\n3 versions · 3 events\nfirst seen [A-Z]{3} \d\d · \d\d:\d\d:\d\d$/);
  assert.deepEqual(byName["c.png"].marks, ["CREATE", "RENAME"]);
  assert.match(byName["c.png"].tooltip, /\nalso known as: sub\/b\.png → sub\/c\.png$/);
  assert.deepEqual(byName["notes.txt"].marks, ["CREATE", "DELETE"]);
  assert.equal(byName["notes.txt"].deleted, true);
  assert.equal(byName["copy.png"].deleted, false);
  const header = await app.session.execute(`return document.querySelector(".evolution-header").innerText;`);
  assert.match(header, /6 FILES/i);
  assert.match(header, /\d\d:\d\d → \d\d:\d\d/);
  await shot("evolution");

  // A double click on a label narrows the lens to that lane; "Show all" widens it again.
  const label = await app.session.find('.lane[data-file-id] .lane-label[title^="sub/c.png"]');
  await app.session.actions([
    {
      type: "pointer",
      id: "mouse",
      parameters: { pointerType: "mouse" },
      actions: [
        { type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": label }, x: 0, y: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
        { type: "pointerDown", button: 0 },
        { type: "pointerUp", button: 0 },
      ],
    },
  ]);
  await waitForSelector(app.session, ".evolution-show-all");
  assert.match(await app.session.execute(`return document.querySelector(".evolution-header").innerText;`), /FOCUSED FILE/i);
  assert.equal(await app.session.execute(`return document.querySelectorAll(".lane").length;`), 1);
  assert.equal(await app.session.execute(`return document.querySelector(".lane").classList.contains("lane-selected");`), true);
  await shot("evolution-focused");

  // Pressing the rename mark travels to that instant.
  await app.session.click('.lane .mark[data-event-type="RENAME"] .mark-hit');
  await clickButton(app.session, "Show all");
  await waitFor("six lanes again", async () => (await app.session.execute(`return document.querySelectorAll(".lane").length;`)) === 6);

  await lens("State");
  await waitFor("the state at the rename", async () => {
    const paths = await platePaths();
    return paths.includes("notes.txt") && !paths.includes("copy.png") && paths.includes("sub/c.png");
  });
  const groups = await plates();
  const renamed = groups.flatMap((g) => g.plates).find((p) => p.path === "sub/c.png");
  assert.equal(renamed.active, true, "the plate that changed at the state instant is marked");
  const header2 = await app.session.execute(`return document.querySelector(".state-header").innerText;`);
  assert.match(header2, /STATE AT/i);
  await shot("state-at-rename");
});

test("RELATIONS: the rename and the copy as FACT strands, filters by grade", async () => {
  await lens("Relations");
  await waitForSelector(app.session, ".strand");
  const read = () =>
    app.session.execute(`
      return {
        heading: document.querySelector(".relations-heading").textContent,
        filters: [...document.querySelectorAll('[aria-label="Filter by evidence"] button')].map((b) =>
          [b.textContent, b.disabled, b.getAttribute("aria-pressed"), b.title]),
        groups: [...document.querySelectorAll(".relations-group")].map((g) => ({
          grade: g.querySelector(".relations-grade").textContent,
          note: g.querySelector(".relations-note").textContent,
          strands: [...g.querySelectorAll(".strand")].map((s) =>
            [...s.querySelectorAll(".strand-node, .strand-kind")].map((e) => e.textContent).join(" ")),
        })),
      };`);
  const all = await read();
  const fact = all.groups.find((g) => g.grade === "FACT");
  assert.ok(fact, JSON.stringify(all));
  assert.equal(fact.note, "Proven directly by the operating system or by a cryptographic hash. No reasoning involved.");
  assert.ok(fact.strands.includes("b.png Same file c.png"), JSON.stringify(fact.strands));
  assert.ok(
    fact.strands.some((s) => /^(a\.png Identical content copy\.png|copy\.png Identical content a\.png)$/.test(s)),
    JSON.stringify(fact.strands),
  );
  assert.deepEqual(all.filters[0].slice(0, 3), ["All", false, "true"]);
  const inferred = all.filters.find((f) => f[0].startsWith("INFERRED"));
  assert.deepEqual(inferred.slice(0, 2), ["INFERRED 0", true]);
  assert.equal(
    inferred[3],
    "Deduced by deterministic scoring from real but indirect evidence. Reproducible, and still a deduction.",
  );
  await shot("relations");

  const factButton = all.filters.find((f) => f[0].startsWith("FACT"))[0];
  await clickButton(app.session, factButton, { within: '[aria-label="Filter by evidence"]' });
  await waitFor("only FACT listed", async () => {
    const now = await read();
    return now.groups.length === 1 && now.groups[0].grade === "FACT";
  });
  await clickButton(app.session, "All", { within: '[aria-label="Filter by evidence"]' });

  // The file selected on its lane (sub/c.png) narrows the list to the strands that touch it.
  await clickButton(app.session, "Selected file only");
  const narrowed = await waitFor("only the selected file's strands", async () => {
    const found = await app.session.execute(`
      return [...document.querySelectorAll(".strand")].map((s) => [
        s.classList.contains("strand-selected"),
        [...s.querySelectorAll(".strand-node")].map((n) => n.title).join(" "),
      ]);`);
    return found.length < all.groups.reduce((n, g) => n + g.strands.length, 0) && found;
  });
  assert.ok(narrowed.length > 0);
  for (const [selected, nodes] of narrowed) {
    assert.equal(selected, true, nodes);
    assert.match(nodes, /\bsub\/c\.png\b/);
  }
  await clickButton(app.session, "Selected file only");
});

test("Forget asks inline first: Cancel keeps the project, confirming removes it", async () => {
  await clickButton(app.session, "Forget", { within: ".masthead" });
  await waitForText(app.session, "Its recorded history will be removed");
  await shot("forget-confirm");
  let listed = await app.session.invoke("list_projects");
  assert.equal(listed.value.length, 1, "opening the confirmation changes nothing");
  assert.equal(
    await app.session.execute(
      `return [...document.querySelectorAll(".masthead button")].find((b) => b.textContent === "Forget").disabled;`,
    ),
    true,
    "a second click on Forget does nothing while the question is open",
  );

  await clickButton(app.session, "Cancel", { within: ".forget-confirm" });
  await waitForGone(app.session, ".forget-confirm");
  listed = await app.session.invoke("list_projects");
  assert.equal(listed.value.length, 1);

  await clickButton(app.session, "Forget", { within: ".masthead" });
  await clickButton(app.session, "Forget project", { within: ".forget-confirm" });
  await waitFor("the project to be gone", async () => (await app.session.invoke("list_projects")).value.length === 0);
  await waitForGone(app.session, ".masthead");
  await waitForText(app.session, 'Forgot "Lens Work". The folder itself was not touched.');
  await waitFor("the first-run screen", () =>
    app.session.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Add a project");`),
  );
});
