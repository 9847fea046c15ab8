// Preserving through the page's own bridge in the real window: two contents kept in two sets,
// listed, the sets holding each found, the storage ledger's forecast of withdrawing one set, and
// the release of that set.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { archiveSql, objectRow, putObjectFile } from "./support/archive.mjs";
import { artefactDir, waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app;
const content = {};
const sets = {};

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "preservation" });
  await waitForText(app.session, "KELVORAN");
  // Two stored contents that nothing holds yet: 1.5 kB and 2.0 kB.
  content.shared = putObjectFile(app.home, Buffer.alloc(1536, 3));
  content.alone = putObjectFile(app.home, Buffer.alloc(2048, 5));
  archiveSql(app.home, ["BEGIN;", objectRow(content.shared, 1536), objectRow(content.alone, 2048), "COMMIT;"].join("\n"));
  await spyOnBridge();
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** Keeps every call the page sends, below the bridge: the command and its parsed arguments. */
async function spyOnBridge() {
  await app.session.execute(
    `const handler = window.webkit.messageHandlers.kelvoran;
     const post = handler.postMessage.bind(handler);
     window.__held = [window.webkit.messageHandlers, handler];
     window.__sent = [];
     handler.postMessage = (message) => {
       const call = JSON.parse(message);
       window.__sent.push({ cmd: call.cmd, args: JSON.parse(call.args) });
       return post(message);
     };`,
  );
}
const sent = (cmd) => app.session.execute("return window.__sent.filter((c) => c.cmd === arguments[0]);", [cmd]);

async function invokeOk(name, args) {
  const reply = await app.session.invoke(name, args);
  assert.equal(reply.ok, true, `${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

async function shot(name, reveal) {
  if (reveal) await app.session.execute("document.querySelector(arguments[0])?.scrollIntoView({block: 'start'});", [reveal]);
  await app.session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
  await app.session.screenshot(join(artefactDir(), name));
}

const rowOf = (hash) => `.ledger-entry[data-hash="${hash}"]`;
const groupCounts = () =>
  app.session.execute(`return Object.fromEntries([...document.querySelectorAll('.ledger-group')].map((g) =>
      [g.querySelector('.ledger-stamp').textContent, g.querySelector('.ledger-group-count').textContent]));`);
const membersOf = (listed) => listed.members.map((m) => [m.content_hash, m.status, m.other_holders]);

test("two contents are preserved, listed and found through the bridge", async () => {
  const both = await invokeOk("preserve_content", {
    contentHashes: [content.shared, content.alone],
    label: "Both",
    completeness: "AVAILABLE_MEMBERS",
  });
  assert.equal(both.kind, "PRESERVED");
  assert.deepEqual([both.secured, both.unavailable], [2, 0]);
  assert.deepEqual(membersOf(both), [
    [content.shared, "SECURED", 0],
    [content.alone, "SECURED", 0],
  ]);
  sets.both = both.set.id;

  const one = await invokeOk("preserve_content", {
    contentHashes: [content.shared],
    label: "One",
    completeness: { REQUIRE_COMPLETE_PATH: null },
  });
  assert.equal(one.kind, "PRESERVED");
  assert.deepEqual(membersOf(one), [[content.shared, "SECURED", 1]]);
  sets.one = one.set.id;

  // What went over the bridge: the command's name and its arguments as JSON text of their own.
  const calls = await sent("preserve_content");
  assert.deepEqual(
    calls.map((c) => [c.args.label, c.args.contentHashes.length, c.args.completeness]),
    [
      ["Both", 2, "AVAILABLE_MEMBERS"],
      ["One", 1, { REQUIRE_COMPLETE_PATH: null }],
    ],
  );

  const listed = await invokeOk("list_preservations");
  assert.equal(listed.length, 2);
  const byLabel = Object.fromEntries(listed.map((entry) => [entry.set.label, entry]));
  assert.deepEqual(membersOf(byLabel.Both), [
    [content.shared, "SECURED", 1],
    [content.alone, "SECURED", 0],
  ]);
  assert.deepEqual(membersOf(byLabel.One), [[content.shared, "SECURED", 1]]);
  const times = listed.map((entry) => entry.set.created_at);
  assert.deepEqual(times, [...times].sort((x, y) => y - x), "newest first");

  const holdingShared = await invokeOk("preservations_holding", { contentHash: content.shared });
  assert.deepEqual(holdingShared.map((s) => s.id).sort(), [sets.both, sets.one].sort());
  const holdingAlone = await invokeOk("preservations_holding", { contentHash: content.alone });
  assert.deepEqual(holdingAlone.map((s) => [s.id, s.label]), [[sets.both, "Both"]]);
});

test("the storage ledger forecasts what withdrawing the set would expose", async () => {
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitForSelector(app.session, ".ledger-group");
  assert.deepEqual(await groupCounts(), { "▣ HELD": "2" });

  await app.session.execute("document.querySelector(arguments[0]).querySelector('.ledger-entry-toggle').click();", [
    rowOf(content.alone),
  ]);
  await waitForSelector(app.session, `${rowOf(content.alone)} .holder-text`);
  const lines = await app.session.execute(
    "return [...document.querySelector(arguments[0]).querySelectorAll('.holder-text')].map((e) => e.textContent);",
    [rowOf(content.alone)],
  );
  assert.deepEqual(lines, ["PRESERVATION: Both in MANUAL"]);

  await clickButton(app.session, "What if “Both” were withdrawn?", { within: rowOf(content.alone) });
  await waitForSelector(app.session, ".withdrawal-forecast");
  const panel = await app.session.execute(`const p = document.querySelector('.withdrawal-forecast');
    return {banner: p.querySelector('.forecast-banner').textContent,
            figures: [...p.querySelectorAll('.forecast-figure')].map((f) => [...f.children].map((c) => c.textContent).join(' ')),
            outlooks: [...p.querySelectorAll('.outlook-label')].map((e) => e.textContent),
            prospects: [...p.querySelectorAll('.prospect-line')].map((e) => e.textContent)};`);
  assert.equal(panel.banner, "THIS ACTION CHANGES NOTHING YET");
  assert.deepEqual(panel.figures, ["Remain held 1", "Become exposed 1", "Would become collectible 2.0 kB"]);
  assert.deepEqual(panel.outlooks, ["! BECOMES EXPOSED", "= REMAINS HELD"]);
  assert.deepEqual(panel.prospects, [
    `${content.alone.slice(0, 12)} → Nothing else holds this.`,
    `${content.shared.slice(0, 12)} → PRESERVATION: One in MANUAL`,
  ]);
  // The view asked about this very set, and the engine's own answer agrees with what it shows.
  const asked = await sent("forecast_withdrawal");
  assert.deepEqual(asked.at(-1).args, { target: { kind: "PRESERVATION", id: sets.both } });
  const forecast = await invokeOk("forecast_withdrawal", { target: { kind: "PRESERVATION", id: sets.both } });
  assert.deepEqual([forecast.remains_held, forecast.becomes_exposed, forecast.exposed_bytes], [1, 1, 2048]);
  await shot("preservation-forecast.png", ".withdrawal-forecast");
});

test("releasing the set through the bridge lets its lone content go, and only once", async () => {
  assert.equal(await invokeOk("release_preservation", { id: sets.both }), true);
  assert.equal(await invokeOk("release_preservation", { id: sets.both }), false);
  const listed = await invokeOk("list_preservations");
  assert.deepEqual(listed.map((entry) => [entry.set.id, membersOf(entry)]), [
    [sets.one, [[content.shared, "SECURED", 0]]],
  ]);
  assert.deepEqual(await invokeOk("preservations_holding", { contentHash: content.alone }), []);
  const withdrawals = await waitFor("the release's log line", () => {
    const found = app.home.log().split("\n").filter((line) => line.includes("withdrew a preservation"));
    return found.length > 0 ? found : null;
  });
  assert.equal(withdrawals.length, 1, "the second release changed nothing and logged nothing");
  assert.match(withdrawals[0], new RegExp(sets.both));

  // The ledger, read again, has the content that only "Both" kept as reclaimable.
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitFor("the storage screen closed", async () =>
    app.session.execute("return document.querySelector('.storage-ledger') === null;"),
  );
  await clickButton(app.session, "Storage", { within: ".top-bar" });
  await waitForSelector(app.session, ".ledger-group");
  assert.deepEqual(await groupCounts(), { "◻ RECLAIMABLE": "1", "▣ HELD": "1" });
  assert.equal(await app.session.execute("return document.querySelectorAll(arguments[0]).length;", [
    `.group-reclaimable ${rowOf(content.alone)}`,
  ]), 1);
  await shot("preservation-released.png");
});
