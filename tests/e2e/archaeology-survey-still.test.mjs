// The survey progress row under the system's reduced-motion preference (GTK's
// "gtk-enable-animations" off): the bar's fill stands still at full width, faded, for as long
// as the survey runs.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { reducedMotionHome, waitFor } from "./support/app.mjs";
import { enterArchaeology, openImage, shot } from "./support/archaeology.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton, waitForText } from "./support/page.mjs";
import { pngBytes } from "./support/png.mjs";
import { makeSlowRoots, recordedSurvey, recordSurvey, waitForSurveyEnd } from "./support/survey.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, home: reducedMotionHome("archaeology-survey-still") });
  await enterArchaeology(app.session);
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("the progress row's bar stands still while the survey runs", async () => {
  const session = app.session;
  assert.equal(await session.execute(`return matchMedia("(prefers-reduced-motion: reduce)").matches;`), true);
  const subject = join(app.home.root, "subject.png");
  writeFileSync(subject, pngBytes(40, 30, [60, 90, 200]));
  await openImage(app, subject, "subject.png");
  const roots = makeSlowRoots(join(app.home.root, "roots"));
  await recordSurvey(session);
  app.home.answerDialogs(roots);
  await clickButton(session, "Search folders for its source");
  await waitFor("the walk's first progress", async () =>
    (await recordedSurvey(session)).rows.some((r) => r?.phase === "SWEEPING"),
  );
  await shot(session, xvfb.display, "archaeology-survey-still.png");
  await clickButton(session, "Stop");
  await waitForSurveyEnd(session);
  await waitForText(session, "Nothing in 2 folders connects to this image.");
  const shown = (await recordedSurvey(session)).rows.filter((r) => r !== null);
  assert.ok(shown.length >= 2, JSON.stringify(shown));
  for (const row of shown) assert.deepEqual(row.fill, { animation: "none", opacity: "0.4", width: "140px" });
});
