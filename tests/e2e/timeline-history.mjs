// Shared by the timeline flows: a project made through the first-run screen, versions written
// into its watched folder, and readers of the transport and the instrument.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./support/app.mjs";
import { pngBytes as png } from "./support/png.mjs";
import { KEY, clickButton, waitForSelector } from "./support/page.mjs";

/** Makes the watched folder and the project through the first-run screen; answers its id. */
export async function createProject(app, name) {
  const folder = join(app.home.root, name);
  mkdirSync(folder);
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project", { within: ".creation-screen" });
  await clickButton(app.session, "Create and start watching");
  await waitForSelector(app.session, ".workspace .timeline");
  const projects = await app.session.invoke("list_projects");
  assert.equal(projects.ok, true, JSON.stringify(projects));
  return { folder, projectId: projects.value.find((p) => p.root_path.endsWith(name)).id };
}

/** The header's own text (the label style shows it upper case). */
export const headerText = (session) =>
  session.execute(`return document.querySelector(".timeline-head .timeline-title")?.textContent ?? null;`);

export const tickCount = (session) => session.execute(`return document.querySelectorAll(".timeline-tick").length;`);

/**
 * Writes `versions` files or versions into the folder one after the other, each waited for
 * until its event is drawn, so every event has its own instant.
 */
export async function writeVersions(app, folder, versions) {
  for (const [i, { file, colour }] of versions.entries()) {
    const before = await tickCount(app.session);
    writeFileSync(join(folder, file), png(24 + i, 16, colour));
    await waitFor(`the event of ${file} (${i + 1})`, async () => (await tickCount(app.session)) > before, 30000);
  }
}

export async function timestampsOf(app, projectId) {
  const reply = await app.session.invoke("get_event_timestamps", { projectId });
  assert.equal(reply.ok, true, JSON.stringify(reply));
  return reply.value;
}

/** The slider's reading: the window as its range and the playhead as its value. */
export function slider(session) {
  return session.execute(`
    const d = document.querySelector(".timeline-drawing");
    return { min: Number(d.getAttribute("aria-valuemin")), max: Number(d.getAttribute("aria-valuemax")),
             now: Number(d.getAttribute("aria-valuenow")), text: d.getAttribute("aria-valuetext") };`);
}

/** The transport's moment and the status bar's "Viewing" item (null while live). */
export function shown(session) {
  return session.execute(`
    const viewing = [...document.querySelectorAll(".status-bar *")].find((e) => e.children.length === 0 && e.textContent.startsWith("Viewing "));
    return { day: document.querySelector(".transport-day").textContent,
             clock: document.querySelector(".transport-clock").textContent,
             viewing: viewing ? viewing.textContent : null,
             now: !!document.querySelector(".transport-now"),
             returnToNow: [...document.querySelectorAll(".transport button")].some((b) => b.textContent.trim() === "Return to now") };`);
}

const two = (n) => String(n).padStart(2, "0");
const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];
/** The clock with seconds, in the machine's local time (the page and the test share it). */
export const clockOf = (t) => {
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
};
export const momentOf = (t) => {
  const d = new Date(t);
  return `${MONTHS[d.getMonth()]} ${two(d.getDate())} · ${clockOf(t)}`;
};

/** A mouse gesture in viewport coordinates: [["move", x, y], ["down"], ["up"], ...]. */
export function mouse(session, steps) {
  const actions = steps.map(([kind, x, y]) =>
    kind === "move"
      ? { type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 0 }
      : { type: kind === "down" ? "pointerDown" : "pointerUp", button: 0 },
  );
  return session.actions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
}

/** The drawing's box and the viewport x of an instant in the shown window. */
export async function drawingGeometry(session) {
  const rect = await session.rect(".timeline-drawing");
  const { min, max } = await slider(session);
  const usable = Math.max(1, rect.width - 32);
  return {
    rect,
    xOf: (t) => rect.x + 16 + ((t - min) / Math.max(1, max - min)) * usable,
    timeAt: (x) => Math.round(min + Math.min(1, Math.max(0, (x - rect.x - 16) / usable)) * Math.max(1, max - min)),
    y: rect.y + 40,
  };
}

/** Runs a few animation frames in the page: anything a frame would change has had its chance. */
export const frames = (session, n = 6) =>
  session.executeAsync(`
    const done = arguments[arguments.length - 1];
    let left = ${n};
    const next = () => (--left <= 0 ? done(true) : requestAnimationFrame(next));
    requestAnimationFrame(next);`);

export { KEY };
