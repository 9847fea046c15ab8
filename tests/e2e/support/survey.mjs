// Surveys of source folders for flows: folders that make a survey run long enough to be watched
// and stopped, and an in-page recorder of the survey progress row and the progress events.
import { closeSync, mkdirSync, openSync, ftruncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { waitFor } from "./app.mjs";

/**
 * Two roots that keep a survey busy for a few seconds: `quick` holds 100 empty .png files, so
 * the first SWEEPING progress (at the 64th file) comes at once, and `slow` holds sparse files of
 * the largest size a survey still opens, which it must hash and read whole.
 */
export function makeSlowRoots(root, { sparseFiles = 2 } = {}) {
  const quick = join(root, "quick");
  const slow = join(root, "slow");
  mkdirSync(quick, { recursive: true });
  mkdirSync(slow, { recursive: true });
  for (let i = 0; i < 100; i++) writeFileSync(join(quick, `empty-${String(i).padStart(3, "0")}.png`), "");
  for (let i = 0; i < sparseFiles; i++) {
    const fd = openSync(join(slow, `blank-${i}.png`), "w");
    try {
      ftruncateSync(fd, 512 * 1024 * 1024);
    } finally {
      closeSync(fd);
    }
  }
  return [quick, slow];
}

/**
 * Starts recording, in the page, every distinct state of the survey progress row (null while it
 * is absent) into `window.__surveyRows` and every "kelvoran://survey-progress" payload into
 * `window.__surveyEvents`. With `stopOnSweeping`, Stop is pressed as soon as the row first shows
 * SWEEPING, so the cancel reaches the walk while it runs.
 */
export function recordSurvey(session, { stopOnSweeping = false } = {}) {
  return session.executeAsync(
    `const [stopOnSweeping, done] = arguments;
     window.__surveyRowObserver?.disconnect();
     window.__surveyUnlisten?.();
     window.__surveyRows = [];
     window.__surveyEvents = [];
     let stopped = false;
     const actions = () => [...document.querySelectorAll(".arch-action")];
     const record = () => {
       const row = document.querySelector(".arch-progress");
       let state = null;
       if (row) {
         const fill = getComputedStyle(row.querySelector(".arch-sweep-fill"));
         state = {
           phase: row.querySelector(".arch-progress-phase").textContent,
           counts: row.querySelector(".arch-progress-phase + .mono").textContent,
           current: row.querySelector(".arch-progress-current")?.textContent ?? null,
           stop: actions().some((b) => b.textContent === "Stop"),
           searchDisabled: actions().find((b) => b.textContent === "Search folders for its source").disabled,
           fill: { animation: fill.animationName, opacity: fill.opacity, width: fill.width },
         };
       }
       if (JSON.stringify(state) !== JSON.stringify(window.__surveyRows.at(-1))) window.__surveyRows.push(state);
       if (stopOnSweeping && !stopped && state?.phase === "SWEEPING") {
         stopped = true;
         actions().find((b) => b.textContent === "Stop").click();
       }
     };
     window.__surveyRowObserver = new MutationObserver(record);
     window.__surveyRowObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
     record();
     window.__kelvoranBridge
       .listen("kelvoran://survey-progress", (p) => window.__surveyEvents.push(p))
       .then((unlisten) => { window.__surveyUnlisten = unlisten; done(true); });`,
    [stopOnSweeping],
  );
}

/** Waits until the recorded survey has shown its progress row and taken it away again. */
export function waitForSurveyEnd(session, ms = 60000) {
  return waitFor(
    "the survey to answer",
    () =>
      session.execute(
        `const rows = window.__surveyRows ?? [];
         return rows.some((r) => r !== null) && rows.at(-1) === null;`,
      ),
    ms,
  );
}

/** What the recorder saw: {rows, events}. */
export function recordedSurvey(session) {
  return session.execute(`return { rows: window.__surveyRows, events: window.__surveyEvents };`);
}
