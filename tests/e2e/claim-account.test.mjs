// The claim account in the real window, opened from a candidate of the SOURCES lens: the level
// badge and the three sections with their counts, the inputs verified, a corrupted object giving
// NOT REPRODUCIBLE, and the notice of an explanation that fails.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { chooseLens, enterArchaeology, openImage, shot as shotOf } from "./support/archaeology.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { makePhotos } from "./support/photos.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let subject;
let candidate;
let relationId;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "claim-account" });
  const outside = join(app.home.root, "outside");
  mkdirSync(outside);
  // The subject is a half-size copy of the candidate, both kept in the store.
  const [photo] = makePhotos(1, { width: 640, height: 400, seed: 29 });
  candidate = join(outside, "original.jpg");
  writeFileSync(candidate, photo);
  // Its name carries markup, which the account must show as text.
  subject = join(outside, "<img src=x>half.png");
  execFileSync("convert", [candidate, "-resize", "320x200", join(outside, "half.png")]);
  renameSync(join(outside, "half.png"), subject);
  const imported = [];
  for (const path of [subject, candidate]) {
    const view = await app.session.invoke("import_artifact", { path, archive: true });
    assert.equal(view.ok, true, JSON.stringify(view));
    imported.push(view.value.id);
  }
  const compared = await app.session.invoke("compare_artifacts", { subjectId: imported[0], candidateId: imported[1] });
  assert.equal(compared.ok, true, JSON.stringify(compared));
  assert.notEqual(compared.value.relation, null, "the pair must be related for a relation to be stored");
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const shot = (name) => shotOf(app.session, xvfb.display, name);
/** Scrolls the stage until the element matching `selector` stands at the top (or bottom) of the view. */
const reveal = (selector, block = "start") =>
  app.session.execute("document.querySelector(arguments[0]).scrollIntoView({ block: arguments[1] });", [selector, block]);
const sql = (statement) =>
  execFileSync("sqlite3", ["-cmd", ".timeout 5000", join(app.home.archiveDir, "kelvoran.db"), statement]).toString().trim();

/** What the panel shows, read from the page. */
const account = () =>
  app.session.execute(`
    const panel = document.querySelector(".claim-account");
    if (!panel) return null;
    const text = (sel) => panel.querySelector(sel)?.textContent ?? null;
    return {
      level: panel.dataset.level ?? null,
      badge: text(".claim-account__badge"),
      claim: text(".claim-account__claim"),
      identity: text(".claim-account__identity"),
      grade: text(".claim-account__grade"),
      sections: [...panel.querySelectorAll(".claim-account__section")].map((s) => ({
        head: s.querySelector(".claim-account__section-head").textContent,
        lines: s.querySelectorAll(":scope > .claim-account__lines > li").length,
        none: s.querySelector(".claim-account__none")?.textContent ?? null,
      })),
      states: [...panel.querySelectorAll(".claim-account__state")].map((s) => ({
        state: s.textContent, colour: getComputedStyle(s).color, border: getComputedStyle(s).borderTopStyle })),
      reproducible: text("[data-box=reproducibility] .claim-account__box-label"),
      reasons: [...panel.querySelectorAll("[data-box=reproducibility] .claim-account__reason")].map((r) => r.textContent),
      currency: text("[data-box=currency] .claim-account__box-label"),
      standing: text(".claim-account__standing"),
      headline: text(".claim-account__headline"),
      markup: panel.querySelectorAll("img").length,
      cost: text(".claim-account__cost"),
    };`);

async function openAccount() {
  await clickButton(app.session, "Account for this claim", { within: ".sources" });
  await waitForSelector(app.session, ".claim-account[data-level]");
}
async function closeAccount() {
  await clickButton(app.session, "Hide the account", { within: ".sources" });
  await waitForGone(app.session, ".claim-account");
}

describe("the claim account of a candidate", () => {
  test("a relation is accounted for as a deduction, its sections counted and its inputs verified", async () => {
    await enterArchaeology(app.session);
    await openImage(app, subject, "<img src=x>half.png");
    await chooseLens(app.session, "SOURCES");
    await waitForText(app.session, "Account for this claim");
    relationId = sql("SELECT id FROM artifact_relations");
    await openAccount();
    const shown = await account();
    assert.equal(shown.level, "DEDUCTION");
    assert.equal(shown.badge.trim(), "◇ DEDUCED");
    assert.equal(shown.headline, "<img src=x>half.png, RESIZED_FROM, original.jpg");
    assert.equal(shown.markup, 0, "outside texts are never markup");
    assert.equal(shown.claim.trim(), `RELATION · ${relationId}`);
    assert.ok(["FACT", "INFERRED", "POSSIBLE", "UNKNOWN"].includes(shown.grade), shown.grade);
    const explained = await app.session.invoke("explain_claim", { claim: { kind: "RELATION", id: relationId } });
    const e = explained.value;
    assert.deepEqual(
      shown.sections.map((s) => [s.head.trim(), s.lines]),
      [
        [`▪ RECORDED ${e.records.length}`, e.records.length],
        [`▭ MEASURED ${e.measurements.length}`, e.measurements.length],
        [`◇ DEDUCED ${e.deductions.length}`, e.deductions.length],
        ["INPUTS 2", 2],
      ],
    );
    assert.equal(e.records.length, 3);
    assert.ok(e.measurements.length >= 5, "the cascade's residuals, three hash distances and the dimensions");
    assert.deepEqual(shown.states.map((s) => s.state), ["VERIFIED", "VERIFIED"]);
    assert.equal(shown.states[0].border, "double");
    assert.equal(shown.reproducible, "REPRODUCIBLE");
    assert.equal(shown.currency, "CURRENT");
    assert.equal(
      shown.standing,
      "Recorded as deduced. The evidence behind it can still be checked.",
    );
    assert.match(shown.cost, /^5 queries · 2 objects verified · \d+ bytes hashed · \d+ ms$/);
    await reveal(".claim-account");
    await shot("claim-account-relation.png");
    await reveal(".claim-account__cost", "end");
    await shot("claim-account-relation-inputs.png");
  });

  test("a corrupted object makes the account NOT REPRODUCIBLE, its conclusion unchanged", async () => {
    await closeAccount();
    const hash = sql(`SELECT a.content_hash FROM artifacts a JOIN artifact_relations r ON a.id = r.candidate_id`);
    writeFileSync(join(app.home.archiveDir, "objects", hash.slice(0, 2), hash.slice(2)), "not the picture any more");
    await openAccount();
    await waitFor("the corrupt input", async () => (await account()).reproducible === "NOT REPRODUCIBLE");
    const shown = await account();
    assert.deepEqual(shown.states.map((s) => s.state), ["VERIFIED", "CORRUPT"]);
    assert.equal(shown.states[1].border, "solid");
    assert.notEqual(shown.states[1].colour, shown.states[0].colour);
    assert.deepEqual(shown.reasons, [
      `${hash.slice(0, 12)}…, bytes are stored under this identity and are not this content`,
    ]);
    assert.equal(shown.level, "DEDUCTION");
    assert.equal(
      shown.standing,
      "Recorded as deduced. The evidence behind it can no longer be independently checked. That does not unmake it.",
    );
    await reveal(".claim-account__cost", "end");
    await shot("claim-account-not-reproducible.png");
  });

  test("a relation whose stored report no longer reads keeps its conclusion, the measured section empty", async () => {
    await closeAccount();
    sql(`UPDATE artifact_relations SET evidence = 'garbage' WHERE id = '${relationId}'`);
    await openAccount();
    await waitFor("the account without measurements", async () => (await account()).sections[1].lines === 0);
    const shown = await account();
    assert.deepEqual(
      shown.sections.map((s) => [s.head.trim(), s.lines, s.none]),
      [
        ["▪ RECORDED 3", 3, null],
        ["▭ MEASURED 0", 0, "Nothing was measured. This claim did not need a measurement."],
        ["◇ DEDUCED 1", 1, null],
        ["INPUTS 2", 2, null],
      ],
    );
    assert.equal(
      await app.session.execute(`return document.querySelector(".claim-account__inputs-of").textContent;`),
      "0 surviving hypotheses",
    );
    await reveal(".claim-account");
    await shot("claim-account-conclusion-only.png");
  });

  test("an explanation that fails raises its notice and leaves no account loaded", async () => {
    await closeAccount();
    sql(`DELETE FROM artifact_relations WHERE id = '${relationId}'`);
    await clickButton(app.session, "Account for this claim", { within: ".sources" });
    await waitForText(app.session, `Could not account for this claim: relation ${relationId} not found`);
    await waitForText(app.session, "No account of this claim is loaded.");
    await reveal(".claim-account", "center");
    await shot("claim-account-failed.png");
  });
});
