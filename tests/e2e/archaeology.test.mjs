// The archaeology view in the real window: the empty shelf, opening an outside image through the
// scripted chooser, a cancelled chooser, keeping a copy, a chooser answering a folder, and the
// EVIDENCE lens on files whose metadata was written by exiftool, markup and long values included.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { activeLens as lensOf, openImage as openImageOf, shot as shotOf } from "./support/archaeology.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, pageText, painted as paintedOf, waitForSelector, waitForText } from "./support/page.mjs";
import { pngBytes } from "./support/png.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let outside;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "archaeology" });
  outside = join(app.home.root, "outside");
  mkdirSync(outside);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const painted = () => paintedOf(app.session);
const shot = (name) => shotOf(app.session, xvfb.display, name);

const shelf = () =>
  app.session.execute(
    `return [...document.querySelectorAll(".arch-shelf-item")].map((item) => ({
       name: item.querySelector(".arch-shelf-name").textContent,
       badge: item.querySelector(".arch-badge").textContent,
       active: item.classList.contains("active") }));`,
  );

const activeLens = () => lensOf(app.session);
const openImage = (path, name) => openImageOf(app, path, name);

function exiftool(...args) {
  execFileSync("/usr/bin/exiftool", ["-q", "-overwrite_original", ...args]);
}

describe("the archaeology view", () => {
  test("an empty archive shows the shelf's and the stage's invitations", async () => {
    await waitForSelector(app.session, ".top-bar");
    await clickButton(app.session, "Archaeology");
    await waitForSelector(app.session, ".archaeology");
    const text = await pageText(app.session);
    assert.match(text, /What the bytes reveal/);
    assert.match(
      text,
      /Nothing here yet\. Open an image KELVORAN has never watched and it will say what it can establish from the bytes alone\./,
    );
    assert.match(text, /KELVORAN can investigate an image it never watched\./);
    assert.match(text, /There is no model here, and no network\./);
    assert.equal(
      await app.session.execute(
        `return [...document.querySelectorAll(".arch-action")].find((b) => b.textContent === "Search folders for its source").disabled;`,
      ),
      true,
    );
    await shot("archaeology-empty.png");
  });

  test("an opened image is on the shelf, read only, investigated with the MEMORY lens", async () => {
    const path = join(outside, "harbour.png");
    writeFileSync(path, pngBytes(64, 40, [40, 90, 160]));
    await openImage(path, "harbour.png");
    assert.deepEqual(await shelf(), [{ name: "harbour.png", badge: "READ ONLY", active: true }]);
    assert.equal(await activeLens(), "MEMORY");
    const text = await pageText(app.session);
    assert.match(text, /UNKNOWN ORIGIN/);
    assert.match(text, /KELVORAN has no recorded history for this image\./);
    assert.match(text, /measured only, the bytes were not retained/);
    assert.match(text, /version 1/);
    const chooser = app.home.messages().at(-1);
    assert.equal(chooser.kind, "choose_file");
    assert.equal(chooser.title, "Choose an image for KELVORAN to investigate");
    assert.deepEqual(chooser.filter, { name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"] });
    await waitFor("the shelf thumbnail", () =>
      app.session.execute(`const img = document.querySelector(".arch-shelf-thumb"); return img.complete && img.naturalWidth > 0;`),
    );
    await shot("archaeology-opened.png");
  });

  test("a cancelled chooser sends nothing and shows nothing", async () => {
    const before = app.home.messages().length;
    app.home.answerDialogs(null);
    await clickButton(app.session, "Open an image");
    await waitFor("the chooser to be asked", () => app.home.messages().length > before);
    assert.equal(app.home.messages().at(-1).answer, null);
    await painted();
    assert.equal(await app.session.execute(`return document.querySelector(".arch-error") === null;`), true);
    assert.equal((await shelf()).length, 1);
    const listed = await app.session.invoke("list_artifacts", {});
    assert.equal(listed.value.length, 1);
  });

  test("keeping a copy marks the image KEPT and says KELVORAN holds its bytes", async () => {
    await clickButton(app.session, "Keep a copy of this image");
    await waitForText(app.session, "KELVORAN holds a copy of these bytes");
    await waitFor("the KEPT badge", async () => (await shelf())[0]?.badge === "KEPT");
    await waitForText(app.session, "A copy of this image is now held in KELVORAN's own storage.");
    // The kept bytes themselves are now the frame's image, streamed from the store.
    const size = await waitFor("the kept image in the frame", () =>
      app.session.execute(
        `const img = document.querySelector(".arch-frame img");
         return img && img.src.includes("/artifact/") && img.complete && img.naturalWidth > 0 ? [img.naturalWidth, img.naturalHeight] : null;`,
      ),
    );
    assert.deepEqual(size, [64, 40]);
    const answer = app.home.mediaAnswers().find((a) => a.uri.includes("/artifact/"));
    assert.equal(answer.status, 200);
    assert.equal(answer.length, pngBytes(64, 40, [40, 90, 160]).length);
    assert.equal(
      await app.session.execute(
        `return [...document.querySelectorAll("button")].some((b) => b.textContent === "Keep a copy of this image");`,
      ),
      false,
    );
  });

  test("a chooser answering a folder shows the error line", async () => {
    app.home.answerDialogs(outside);
    await clickButton(app.session, "Open an image");
    await waitForSelector(app.session, ".arch-error");
    const line = await app.session.execute(`return document.querySelector(".arch-error").textContent;`);
    assert.ok(line.endsWith(`${outside} is not a file`), line);
  });
});

describe("the EVIDENCE lens", () => {
  test("a JPEG's EXIF, XMP and location written by exiftool", async () => {
    const path = join(outside, "street.jpg");
    execFileSync("convert", ["-size", "96x64", "gradient:#204060-#c0a080", path]);
    exiftool(
      "-EXIF:Make=Harbour Optics",
      "-EXIF:Model=HX-9",
      "-EXIF:DateTimeOriginal=2021:05:06 07:08:09",
      "-XMP-dc:Title=Evening at the quay",
      "-GPSLatitude=51.5",
      "-GPSLatitudeRef=N",
      "-GPSLongitude=0.12",
      "-GPSLongitudeRef=W",
      path,
    );
    await openImage(path, "street.jpg");
    await clickButton(app.session, "EVIDENCE");
    await waitForSelector(app.session, ".evidence");
    const text = await pageText(app.session);
    for (const expected of ["Harbour Optics", "HX-9", "Evening at the quay", "EXIF present", "XMP present", "Location data present"]) {
      assert.ok(text.includes(expected), expected);
    }
    assert.match(text, /Format\s+JPEG/);
    assert.match(text, /Dimensions\s+96 x 64/);
    const groups = await app.session.execute(
      `return [...document.querySelectorAll(".evidence__group-name")].map((g) => g.textContent);`,
    );
    assert.equal(groups[0], "EXIF");
    assert.ok(groups.indexOf("XMP") > 0);
    await clickButton(app.session, "Fingerprints +");
    await waitForText(app.session, "Difference hash");
    assert.match(await pageText(app.session), /Mean luminance\s+[\d.]+ \/ 255/);
    await shot("archaeology-evidence-jpeg.png");
  });

  test("a PNG's text chunks stay literal text inside the panel, markup and long values alike", async () => {
    const path = join(outside, "poster.png");
    writeFileSync(path, pngBytes(48, 48, [200, 60, 40]));
    const markup = `<img src=x onerror="document.title='owned'"><b style="font-size:80px">bold</b>`;
    const long = "W".repeat(400);
    exiftool(`-PNG:Comment=${markup}`, `-PNG:Description=${long}`, path);
    await openImage(path, "poster.png");
    assert.equal(await activeLens(), "EVIDENCE", "the lens choice survives opening another artifact");
    await waitForText(app.session, "PNG TEXT");
    const facts = await app.session.execute(
      `const values = [...document.querySelectorAll(".evidence__fact dd")];
       const panel = document.querySelector(".evidence").getBoundingClientRect();
       return {
         texts: values.map((v) => v.textContent),
         injected: document.querySelectorAll(".evidence img, .evidence b").length,
         widest: Math.max(...values.map((v) => v.getBoundingClientRect().right)),
         panelRight: panel.right,
         pageWidth: document.documentElement.clientWidth,
         overflowing: document.querySelector(".arch-stage").scrollWidth > document.querySelector(".arch-stage").clientWidth,
         title: document.title };`,
    );
    assert.ok(facts.texts.includes(markup), "the markup is shown as its own text");
    assert.ok(facts.texts.includes(long), "the long value is shown whole");
    assert.equal(facts.injected, 0);
    assert.notEqual(facts.title, "owned");
    assert.ok(facts.widest <= facts.panelRight + 0.5, `a value reaches past the panel: ${facts.widest} > ${facts.panelRight}`);
    assert.ok(facts.panelRight <= facts.pageWidth);
    assert.equal(facts.overflowing, false);
    await shot("archaeology-evidence-png.png");
  });
});
