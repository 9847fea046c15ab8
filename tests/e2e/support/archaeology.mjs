// The archaeology screen for flows: entering it, opening an outside image through the scripted
// chooser, the lens bar, and screenshots of what the X server shows once the page has painted.
import { screenshot, waitFor } from "./app.mjs";
import { clickButton, painted, waitForSelector } from "./page.mjs";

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
