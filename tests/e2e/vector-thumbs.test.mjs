// Vector drawings in the real window: the workspace's card of an ordinary SVG is the engine's PNG,
// and a drawing whose layout would run for minutes (one text of 30,000 characters) is refused by
// the thumb route and by the inspector's full view, and shows the failed-load placeholder, while
// the page goes on answering. What the page was given is read from the test shell's record of
// media answers.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

const REFUSAL = "this vector image could not be rendered within its limits";
const ordinary =
  '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><rect width="200" height="100" fill="#2e86c1"/></svg>\n';
const longText = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="100"><text x="0" y="50">${"x".repeat(30000)}</text></svg>\n`;

let xvfb;
let app;
let session;
let projectId;
const ids = {};

async function invoke(name, args) {
  const answer = await session.invoke(name, args);
  if (!answer.ok) throw new Error(`${name} failed: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

/** The media answers for one route and snapshot, in order. */
const answersFor = (route, id) => app.home.mediaAnswers().filter((a) => a.uri === `kelvoran://localhost/${route}/${id}`);

/** The plate of the file, marked for clicking, with its image's natural size or its placeholder label. */
const plate = (name) =>
  session.execute(
    `const plate = [...document.querySelectorAll('button.plate')].find((p) => p.title.split('\\n')[0] === arguments[0]);
     if (!plate) return null;
     plate.setAttribute('data-e2e', 'plate-' + arguments[0].replace(/\\W/g, ''));
     const img = plate.querySelector('img.media-image');
     return { size: img && img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight] : null,
              placeholder: plate.querySelector('.media-placeholder .media-label')?.textContent ?? null };`,
    [name],
  );

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "vector-thumbs" });
  session = app.session;
  const folder = join(app.home.root, "drawings");
  mkdirSync(folder);
  writeFileSync(join(folder, "ordinary.svg"), ordinary);
  writeFileSync(join(folder, "long-text.svg"), longText);
  app.home.answerDialogs(folder);
  await clickButton(session, "Add a project");
  await clickButton(session, "Create and start watching");
  await waitFor("the project", async () => {
    projectId = (await invoke("list_projects"))[0]?.id;
    return projectId;
  });
  await waitFor("both drawings recorded", async () => {
    const state = await invoke("get_project_state_at", { projectId, timestamp: Date.now() + 60_000 });
    for (const file of state) ids[file.path] = file.snapshot_id;
    return ids["ordinary.svg"] && ids["long-text.svg"];
  }, 15000);
});

after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

test("the workspace's cards: the ordinary drawing as a PNG, the long text refused", async () => {
  await waitFor("the ordinary drawing's card", async () => (await plate("ordinary.svg"))?.size, 20000);
  // Drawn by the engine at the card's edge: a drawing handed over as itself would be 200 x 100.
  assert.deepEqual((await plate("ordinary.svg")).size, [480, 240]);
  const [card] = answersFor("thumb/card", ids["ordinary.svg"]);
  assert.equal(card.status, 200);
  assert.equal(card.content_type, "image/png");

  await waitFor("the long text's placeholder", async () => (await plate("long-text.svg"))?.placeholder === "unavailable", 20000);
  const refused = answersFor("thumb/card", ids["long-text.svg"]);
  assert.ok(refused.length >= 1);
  for (const answer of refused) {
    assert.equal(answer.status, 415);
    assert.equal(answer.body, REFUSAL);
  }
});

test("the inspector of the long text: the full view refused at once, the page still answering", async () => {
  await session.click('[data-e2e="plate-longtextsvg"]');
  await waitFor("the inspector on long-text.svg", () =>
    session.execute("return document.querySelector('.inspector-name')?.textContent === 'long-text.svg';"),
  );
  await waitForSelector(session, ".inspector-viewer .media-placeholder");
  assert.equal(await session.execute("return document.querySelector('.inspector-viewer .media-label').textContent;"), "unavailable");
  await waitFor("the full view's answer", () => answersFor("snapshot", ids["long-text.svg"]).length > 0);
  assert.deepEqual(
    answersFor("snapshot", ids["long-text.svg"]).map((a) => [a.status, a.body]),
    [[415, REFUSAL]],
  );
  await waitFor("the trail's answer", () => answersFor("thumb/trail", ids["long-text.svg"]).length > 0);
  assert.equal(answersFor("thumb/trail", ids["long-text.svg"])[0].body, REFUSAL);
  // The page still runs script and paints.
  assert.equal(await session.executeAsync("const done = arguments[0]; requestAnimationFrame(() => done(true));"), true);
  const warnings = app.home.log().split("\n").filter((line) => line.includes("could not be rendered within its limits"));
  assert.equal(warnings.length, 1, warnings.join("\n"));
});
