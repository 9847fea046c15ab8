// The archaeology screen for flows: entering it, opening an outside image through the scripted
// chooser or from the shelf, the lens bar, a recorded moment entered from a lens, and screenshots
// of what the X server shows once the page has painted.
import assert from "node:assert/strict";

import { screenshot, waitFor } from "./app.mjs";
import { clickButton, painted, waitForGone, waitForSelector, waitForText } from "./page.mjs";

/** The display name of the artifact whose investigation is shown, or null. */
export function shownName(session) {
  return session.execute(`return document.querySelector(".arch-name")?.textContent ?? null;`);
}

/** The name of the pressed lens button, or null. */
export function activeLens(session) {
  return session.execute(`return document.querySelector(".arch-lens[aria-pressed=true]")?.textContent ?? null;`);
}

export async function enterArchaeology(session) {
  await clickButton(session, "Archaeology");
  await waitForSelector(session, ".archaeology");
}

/** Opens the file through the scripted chooser and waits until its investigation shows. */
export async function openImage(app, path, name) {
  app.home.answerDialogs(path);
  await clickButton(app.session, "Open an image");
  await waitFor(`the investigation of ${name}`, async () => (await shownName(app.session)) === name);
}

/** Presses a lens button of the lens bar and waits until it is the active one. */
export async function chooseLens(session, name) {
  await clickButton(session, name, { within: ".arch-lenses" });
  await waitFor(`the ${name} lens`, async () => (await activeLens(session)) === name);
}

/** The screen as the X server shows it, once the page has painted. */
export async function shot(session, display, name) {
  await painted(session);
  return screenshot(display, name);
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
