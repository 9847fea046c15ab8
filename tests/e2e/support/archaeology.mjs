// Steps of the archaeology screen that several flows take: opening an outside image through the
// scripted chooser, choosing a lens, and checking that a recorded moment was entered.
import assert from "node:assert/strict";

import { waitFor } from "./app.mjs";
import { clickButton, waitForGone, waitForSelector, waitForText } from "./page.mjs";

const shownName = (session) => session.execute(`return document.querySelector(".arch-name")?.textContent ?? null;`);

/** Opens `path` with "Open an image" and waits until the investigation of `name` shows. */
export async function openOutsideImage(app, path, name) {
  app.home.answerDialogs(path);
  await clickButton(app.session, "Open an image");
  await waitFor(`the investigation of ${name}`, async () => (await shownName(app.session)) === name);
}

/** Opens the investigation of the shelf's artifact named `name`. */
export async function openShelfItem(app, name) {
  const mark = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(`${name} on the shelf`, () =>
    app.session.execute(
      `const item = [...document.querySelectorAll(".arch-shelf-item")].find(
         (i) => i.querySelector(".arch-shelf-name")?.textContent === arguments[0]);
       item?.setAttribute("data-e2e", arguments[1]);
       return !!item;`,
      [name, mark],
    ),
  );
  await app.session.click(`[data-e2e="${mark}"]`);
  await waitFor(`the investigation of ${name}`, async () => (await shownName(app.session)) === name);
}

/** Chooses a lens in the lens bar and waits until it is marked as pressed. */
export async function chooseLens(session, name) {
  await clickButton(session, name, { within: ".arch-lenses" });
  await waitFor(`the ${name} lens`, () =>
    session.execute(
      `return document.querySelector(".arch-lens[aria-pressed=true]")?.textContent === arguments[0];`,
      [name],
    ),
  );
}

/**
 * The shell left archaeology for the recorded moment: the notice, the inspector, the playhead at
 * `recordedAt` and the project's tab.
 */
export async function expectEnteredMoment(session, { recordedAt, project }) {
  await waitForGone(session, ".archaeology");
  await waitForText(session, "Opened the recorded moment this match points at.");
  await waitForSelector(session, ".inspector");
  const shown = await session.execute(
    `return document.querySelector("[aria-valuenow]")?.getAttribute("aria-valuenow") ?? null;`,
  );
  assert.equal(Number(shown), recordedAt, "the playhead sits at the recorded instant");
  assert.equal(await session.execute(`return document.querySelector(".project-tab.active")?.textContent ?? null;`), project);
}
