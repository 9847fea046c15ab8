// The CONTINUITY lens in the real window, over a real archive: an unrelated image gives no route, a
// resized copy is traced to its recorded original (route button, arrowhead, keyboard, steps), a
// node enters its recorded moment, the recorded bytes themselves give the anchor, a route with one
// unreadable member is kept (complete-or-nothing first) and withdrawn, and Stop ends a first trace.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { chooseLens, enterArchaeology, expectEnteredMoment, openImage, openShelfItem, shot as shotOf } from "./support/archaeology.mjs";
import { archiveSql, objectFile } from "./support/archive.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import {
  clickButton,
  KEY,
  recordSentCommands,
  sentCommands,
  waitForGone,
  waitForSelector,
  waitForText,
} from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let session;
let watched;
let outside;
// Sharp enough that a half-size copy has visibly less detail: the measurement can then order them.
const MAX_BUFFER = 256 * 1024 * 1024;
const poster = execFileSync(
  "convert",
  ["-seed", "7", "-size", "800x500", "plasma:fractal", "-blur", "0x0.6", "-attenuate", "0.4", "+noise", "Gaussian", "-strip", "png:-"],
  { maxBuffer: MAX_BUFFER },
);

const sql = (statements) => archiveSql(app.home, statements);
const shot = (name) => shotOf(session, xvfb.display, name);
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

function convert(input, ...args) {
  return execFileSync("convert", ["-", ...args.slice(0, -1), "-strip", args.at(-1)], { input, maxBuffer: MAX_BUFFER });
}

/** Records `bytes` as `name` in the watched folder and waits until it is stored and indexed. */
async function record(name, bytes) {
  const stored = Number(sql("SELECT COUNT(*) FROM snapshots WHERE stored = 1;"));
  writeFileSync(join(watched, name), bytes);
  await waitFor(`${name} to be recorded`, () => Number(sql("SELECT COUNT(*) FROM snapshots WHERE stored = 1;")) === stored + 1, 30000);
  const hash = sha256(bytes);
  await waitFor(`${name} to be indexed`, () => sql(`SELECT COUNT(*) FROM visual_index WHERE content_hash = '${hash}';`) === "1", 60000);
  return hash;
}

/** Writes `bytes` outside every project and opens it in the archaeology view. */
async function investigate(name, bytes) {
  const path = join(outside, name);
  writeFileSync(path, bytes);
  await openImage(app, path, name);
}

const sent = (cmd) => sentCommands(session, cmd);

async function traceFirst() {
  await clickButton(session, "Trace continuity");
  await waitForSelector(session, ".continuity__scope");
}

async function traceAgain() {
  const before = (await sent("trace_continuity")).length;
  await clickButton(session, "Trace again");
  await waitFor("the next trace to be sent", async () => (await sent("trace_continuity")).length === before + 1);
  await waitFor("the trace to end", () =>
    session.execute(
      `return [...document.querySelectorAll(".continuity__trace")].some((b) => b.textContent === "Trace again" && !b.disabled);`,
    ),
  );
}

const routeNames = () =>
  session.execute(`return [...document.querySelectorAll(".cmap__route")].map((r) => r.getAttribute("aria-label"));`);

const cards = () =>
  session.execute(
    `return [...document.querySelectorAll(".croute")].map((card) => ({
       steps: card.querySelector(".croute__steps").textContent,
       keep: card.querySelector(".preserve__keep").textContent,
       kept: card.querySelectorAll(".kept").length }));`,
  );

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "archaeology-continuity" });
  session = app.session;
  outside = join(app.home.root, "outside");
  mkdirSync(outside);
  watched = join(app.home.root, "atlas");
  mkdirSync(watched);
  app.home.answerDialogs(watched);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitForSelector(session, ".workspace");
  await record("poster.png", poster);
  await recordSentCommands(session);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

describe("the CONTINUITY lens", () => {
  test("an image nothing recorded resembles is traced to no route", async () => {
    await enterArchaeology(session);
    await investigate("noise.png", execFileSync("convert", ["-seed", "3", "-size", "320x200", "xc:", "+noise", "Random", "png:-"]));
    await chooseLens(session, "CONTINUITY");
    await waitForText(session, "A continuity trace walks outward from this image");
    await traceFirst();
    await waitForText(session, "Nothing KELVORAN has recorded measures as related to this image.");
    assert.equal(
      await session.execute(`return document.querySelector(".cmap__svg").getAttribute("aria-label");`),
      "Nothing KELVORAN has recorded measures as related to this image. That is not proof it came from nowhere.",
    );
    assert.deepEqual(await routeNames(), []);
    assert.equal(await session.execute(`return document.querySelectorAll(".cmap__node--subject").length;`), 1);
    assert.equal(await session.execute(`return document.querySelectorAll(".cmap__axis").length;`), 0, "no recorded time, no axis");
    assert.equal(await session.execute(`return document.querySelectorAll(".continuity__routes").length;`), 0);
    await waitForSelector(session, ".continuity__accounting");
    const [call] = await sent("trace_continuity");
    assert.deepEqual(call.args.scope, { kind: "EVERYTHING" });
    await shot("archaeology-continuity-nothing.png");
  });

  test("the recorded bytes themselves are anchored, with the anchor's account", async () => {
    // Before any trace reaches the poster: the copy then gets an artifact of its own.
    await investigate("poster-copy.png", poster);
    await traceFirst();
    await waitForSelector(session, ".canchor");
    const anchor = await session.execute(`return document.querySelector(".canchor").innerText;`);
    assert.match(anchor, /KELVORAN recorded this exact content once\. The SHA-256 hashes match, so this is identity rather than resemblance\./);
    assert.match(anchor, /atlas \/ poster\.png/);
    assert.equal(
      await session.execute(`return document.querySelector(".cmap__svg").getAttribute("aria-label");`),
      "KELVORAN holds this exact content. Nothing else it has recorded measures as related to it.",
    );
    await clickButton(session, "Account for this anchor");
    await waitForSelector(session, ".canchor .claim-account[data-level]");
    const account = await session.execute(
      `const panel = document.querySelector(".canchor .claim-account");
       return { claim: panel.querySelector(".claim-account__claim").textContent,
                states: [...panel.querySelectorAll(".claim-account__state")].map((e) => e.textContent) };`,
    );
    assert.equal(account.claim, `ANCHOR · ${sha256(poster).slice(0, 12)}`);
    assert.ok(account.states.length > 0 && account.states.every((s) => s === "VERIFIED"), account.states.join());
    const [call] = (await sent("explain_claim")).slice(-1);
    assert.deepEqual(call.args.claim, { kind: "ANCHOR", content_hash: sha256(poster) });
    await session.execute(`document.querySelector(".canchor .claim-account").scrollIntoView({ block: "start" });`);
    await shot("archaeology-continuity-anchor.png");
    await clickButton(session, "Hide the account");
    await waitForGone(session, ".canchor .claim-account");
  });

  test("a resized copy is traced to its recorded original", async () => {
    await investigate("poster-small.png", convert(poster, "-resize", "50%", "png:-"));
    await waitForSelector(session, ".continuity__trace");
    await traceFirst();
    await waitForText(session, "Traced 1 route into recorded history.");
    const [name] = await routeNames();
    assert.equal(name, "INFERRED route, 1 step, the recorded version came first");
    // The last hop of an oriented route ends in this map's own arrowhead.
    const arrow = await session.execute(
      `const end = document.querySelector(".cmap__route .cmap__hop[marker-end]")?.getAttribute("marker-end") ?? "";
       const id = end.replace(/^url\\(#(.*)\\)$/, "$1");
       const marker = id ? document.getElementById(id) : null;
       return { end, inMap: !!marker && !!marker.closest(".cmap"), tag: marker?.tagName ?? null,
                same: document.querySelectorAll("[id='" + id + "']").length };`,
    );
    assert.equal(arrow.tag, "marker", `the arrowhead ${arrow.end} names a marker`);
    assert.ok(arrow.inMap, "the marker belongs to the map");
    assert.equal(arrow.same, 1, "the marker's id is unique");
    await waitForSelector(session, ".continuity__routes .croute");
    await waitForText(session, "One measurement connects these directly.");
    await shot("archaeology-continuity-route.png");
  });

  test("a route button is reached with Tab and toggled with Enter and Space", async () => {
    await session.execute(`[...document.querySelectorAll(".arch-lens")].at(-1).focus();`);
    await session.keys(KEY.TAB);
    const focused = () => session.execute(`return document.activeElement?.getAttribute("aria-label") ?? null;`);
    assert.match(await focused(), /^INFERRED route, 1 step, /, "Tab from the lens bar reaches the route");
    await session.keys(KEY.ENTER);
    await waitForSelector(session, ".croute--focused");
    await waitFor("the card's action to read Unhighlight", () =>
      session.execute(`return document.querySelector(".croute__show").textContent === "Unhighlight";`),
    );
    await shot("archaeology-continuity-focused.png");
    await session.keys(KEY.SPACE);
    await waitForGone(session, ".croute--focused");
  });

  test("a route's steps show their evidence", async () => {
    await clickButton(session, "Show all 1 steps and their evidence");
    await waitForSelector(session, ".chop");
    const step = await session.execute(
      `const hop = document.querySelector(".chop");
       return { stamp: hop.querySelector(".cstamp").textContent, text: hop.innerText,
                stages: [...hop.querySelectorAll(".chop__stage dt")].map((d) => d.textContent),
                weakest: hop.querySelectorAll(".chop__weakest").length };`,
    );
    assert.equal(step.stamp, "INFERRED");
    assert.match(step.text, /Examined because: /);
    assert.equal(step.stages[0], "RAW");
    assert.equal(step.weakest, 0, "a single step does not set the grade over others");
    assert.ok(await session.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent === "Hide the steps");`));
    await session.execute(`document.querySelector(".chop").scrollIntoView({ block: "center" });`);
    await shot("archaeology-continuity-steps.png");
  });

  test("a recorded node enters its recorded moment", async () => {
    await session.execute(`document.querySelector(".cmap").scrollIntoView({ block: "center" });`);
    await session.click(".cmap__node--enterable rect");
    await expectEnteredMoment(session, {
      recordedAt: Number(sql(`SELECT created_at FROM snapshots WHERE content_hash = '${sha256(poster)}';`)),
      project: "atlas",
    });
  });

  describe("keeping a route", () => {
    let gone;

    test("a route with one unreadable member offers 2 of 3", async () => {
      // A second recorded copy of the poster: the trace reaches it directly and through the poster.
      const wide = await record("poster-wide.png", convert(poster, "-resize", "90%", "png:-"));
      gone = [sha256(poster), wide].sort()[1];
      await enterArchaeology(session);
      await openShelfItem(app, "poster-small.png");
      await clickButton(session, "Keep a copy of this image");
      await waitForText(session, "A copy of this image is now held in KELVORAN's own storage.");
      await chooseLens(session, "CONTINUITY");
      await traceFirst();
      await waitFor("routes to both copies", async () => (await routeNames()).length >= 3);
      // The later of the two recorded copies (in hash order) loses its bytes, and the measurement
      // of it against the small copy is forgotten: the next trace can reach it only through the
      // other copy, whose measurement of it stays stored.
      const subject = sql(`SELECT id FROM artifacts WHERE display_name = 'poster-small.png';`);
      sql(
        `DELETE FROM artifact_relations WHERE subject_id = '${subject}' AND candidate_id IN (SELECT id FROM artifacts WHERE content_hash = '${gone}');`,
      );
      rmSync(objectFile(app.home, gone));
      await traceAgain();
      await waitForSelector(session, ".continuity__unavailable");
      const three = (await cards()).find((c) => c.steps === "2 steps");
      assert.ok(three, "a two-step route through the held copy");
      assert.equal(three.keep, "Keep this route, 2 of 3 currently available");
      await shot("archaeology-continuity-unreadable.png");
    });

    const chainCard = `[...document.querySelectorAll(".croute")].find((c) => c.querySelector(".croute__steps").textContent === "2 steps")`;

    test("the complete route or nothing keeps nothing", async () => {
      await session.execute(`${chainCard}.querySelector(".preserve__complete input").click();`);
      await session.execute(`${chainCard}.querySelector(".preserve__keep").click();`);
      await waitForText(session, "Nothing was preserved. 1 of the 3 selected content identity is not available");
      const [call] = (await sent("preserve_continuity_path")).slice(-1);
      assert.equal(call.args.completeness, "REQUIRE_COMPLETE_PATH");
      assert.equal(call.args.label, null);
      assert.equal(call.args.selection.nodes.length, 3);
      assert.equal(await session.execute(`return document.querySelectorAll(".kept").length;`), 0);
      assert.equal(sql("SELECT COUNT(*) FROM preservation_sets;"), "0");
    });

    test("the available members are kept, and the decision is shown", async () => {
      await session.execute(`${chainCard}.querySelector(".preserve__complete input").click();`);
      await session.execute(`${chainCard}.querySelector(".preserve__keep").click();`);
      await waitForText(session, "3 content identities selected. 2 currently held; 1 on the record without content.");
      await waitFor("the kept preservation above the action", () => session.execute(`return !!${chainCard}.querySelector(".kept");`));
      const kept = await session.execute(
        `const card = ${chainCard}.querySelector(".kept");
         return { stamps: [...card.querySelectorAll(".kept__member-stamp")].map((s) => s.textContent),
                  text: card.innerText };`,
      );
      assert.deepEqual([...kept.stamps].sort(), ["PRESERVED", "PRESERVED", "RECORDED, BYTES UNAVAILABLE"]);
      assert.match(kept.text, /You asked KELVORAN to hold on to this content\./);
      assert.ok(kept.text.includes(gone.slice(0, 12)));
      await session.execute(
        `[...${chainCard}.querySelectorAll(".kept button")].find((b) => b.textContent === "Show why you chose this").click();`,
      );
      await waitForText(session, "Selected from a continuity investigation (algorithm version 1).");
      await shot("archaeology-continuity-kept.png");
    });

    test("withdrawing takes two steps and deletes nothing", async () => {
      await session.execute(`[...${chainCard}.querySelectorAll(".kept button")].find((b) => b.textContent === "Withdraw").click();`);
      await waitFor("the confirmation", () => session.execute(`return !!${chainCard}.querySelector(".kept__confirm");`));
      assert.equal(
        await session.execute(`return ${chainCard}.querySelectorAll(".kept__warning").length;`),
        0,
        "every secured member is held by something else",
      );
      await shot("archaeology-continuity-withdraw.png");
      await session.execute(
        `[...${chainCard}.querySelectorAll(".kept button")].find((b) => b.textContent === "Withdraw this preservation").click();`,
      );
      await waitForText(
        session,
        "Preservation withdrawn. Nothing was deleted, content with no remaining reason becomes collectible at your next sweep.",
      );
      await waitForGone(session, ".kept");
      assert.equal(sql("SELECT COUNT(*) FROM preservation_sets;"), "0");
    });
  });

  test("Stop ends a first trace, which answers with what it reached", async () => {
    const [big] = makePhotos(1, { width: 4000, height: 3000, seed: 31 });
    await record("big.jpg", big);
    await investigate("big-copy.jpg", convert(big, "-resize", "75%", "-quality", "80", "jpg:-"));
    await chooseLens(session, "CONTINUITY");
    const cancels = (await sent("cancel_continuity")).length;
    await clickButton(session, "Trace continuity");
    // The first frontier entry is announced before it is compared, and comparing this pair takes a while.
    await waitFor("the tracing status", () =>
      session.execute(`return document.querySelector(".continuity__progress")?.textContent === "TRACING, 0 of 1";`),
    );
    assert.equal(
      await session.execute(`const b = document.querySelector(".continuity__trace"); return b.disabled && b.textContent;`),
      "Tracing…",
    );
    await clickButton(session, "Stop", { within: ".continuity" });
    await waitFor("the cancel to be sent", async () => (await sent("cancel_continuity")).length === cancels + 1);
    await waitForSelector(session, ".continuity__coverage", 60000);
    const note = await session.execute(`return document.querySelector(".continuity__coverage").textContent;`);
    assert.match(note, /^This trace is partial: the trace was cancelled/);
    await shot("archaeology-continuity-stopped.png");
  });
});
