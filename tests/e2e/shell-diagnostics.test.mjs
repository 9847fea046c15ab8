// The status bar's Diagnostics button: the report goes only where the save chooser says, and the
// notice names its size; a cancelled chooser shows nothing.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "diagnostics" });
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const noticeText = () => app.session.execute("return document.querySelector('.status-notice')?.textContent ?? null;");

test("a saved report is announced with its size and holds no path of the archive", async () => {
  const destination = join(app.home.root, "reports", "kelvoran-report.json");
  app.home.answerDialogs(destination);
  await clickButton(app.session, "Diagnostics", { within: ".status-bar" });

  const notice = await waitFor("the saved notice", async () => {
    const text = await noticeText();
    return text?.startsWith("Diagnostic report saved (") ? text : null;
  });
  assert.match(notice, /^Diagnostic report saved \(\d+(\.\d)? (B|KB)\)$/);
  const report = readFileSync(destination, "utf8");
  assert.equal(JSON.parse(report).product, "KELVORAN");
  assert.ok(!report.includes(app.home.root), "the report names no local path");
  const chooser = app.home.messages().at(-1);
  assert.equal(chooser.kind, "choose_save_path");
  assert.equal(chooser.title, "Save a diagnostic report");
});

test("a cancelled chooser writes nothing and shows no notice", async () => {
  await waitFor("the earlier notice to clear", async () => (await noticeText()) === null, 10000);
  app.home.answerDialogs(null);
  const asked = app.home.messages().length;
  await clickButton(app.session, "Diagnostics", { within: ".status-bar" });
  await waitFor("the chooser", () => app.home.messages().length > asked);
  // Give the page a moment in which a wrong notice would appear, then check there is none.
  await app.session.executeAsync("const done = arguments[0]; setTimeout(done, 300);");
  assert.equal(await noticeText(), null);
  assert.ok(!existsSync(join(app.home.root, "reports", "cancelled.json")));
});
