// The application shell around a project with history: activity from the watched folder, the one
// reload after a burst, Escape's order, the shell's keys beside text fields, and notices.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { KEY, clickButton, waitForSelector } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
let folder;

before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "shell-workspace" });
  folder = join(app.home.root, "studio");
  mkdirSync(folder);
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project", { within: ".creation-screen" });
  await waitForSelector(app.session, ".creation-form");
  await app.session.keys(KEY.ENTER);
  await waitForSelector(app.session, ".workspace .masthead");
  await waitFor("the pulse to read Recording", async () =>
    (await app.session.execute(`return document.querySelector(".watch-pulse")?.textContent;`)) === "Recording");
  await waitFor("the project's figures", () => mastheadFigure("Events").then((v) => v === "0"));
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** A readout of the masthead by its label ("Events", "Files", …). */
function mastheadFigure(label) {
  return app.session.execute(
    `const cell = [...document.querySelectorAll(".masthead .readout")].find((r) => r.querySelector("dt").textContent === arguments[0]);
     return cell ? cell.querySelector("dd").textContent : null;`,
    [label],
  );
}

const count = (selector) => app.session.execute("return document.querySelectorAll(arguments[0]).length;", [selector]);
const stageLens = () =>
  app.session.execute(`return [...document.querySelector(".workspace-stage").classList].find((c) => c.startsWith("stage-"));`);
const selectedProjectId = async () => (await app.session.invoke("list_projects")).value[0].id;
const sidePanel = () =>
  app.session.execute(`const p = document.querySelector(".workspace-panel > *"); return p ? p.className : null;`);

describe("activity", () => {
  test("files written into the folder appear as activity, and the burst causes one project reload", async () => {
    await clickButton(app.session, "Log", { within: ".masthead" });
    await waitForSelector(app.session, ".log-panel");
    // Observes the page's calls at the transport, below the bridge every view uses. The handler
    // objects are held, or the engine may drop them and hand out fresh ones without the wrapper.
    await app.session.execute(
      `const handler = window.webkit.messageHandlers.kelvoran;
       const post = handler.postMessage.bind(handler);
       window.__held = [window.webkit.messageHandlers, handler];
       window.__calls = [];
       handler.postMessage = (message) => { window.__calls.push(JSON.parse(message).cmd); return post(message); };
       window.__batchTimes = [];
       window.__kelvoranBridge.listen("kelvoran://activity", () => window.__batchTimes.push(performance.now()));`,
    );
    for (const name of ["a.txt", "b.txt", "c.txt", "d.txt"]) writeFileSync(join(folder, name), `content of ${name}\n`);

    await waitFor("four events in the log", async () => (await count(".log-panel .log-row")) === 4);
    await waitFor("the reloaded figures", async () => (await mastheadFigure("Events")) === "4");
    const calls = await app.session.execute("return window.__calls;");
    const reloads = (name) => calls.filter((c) => c === name).length;
    // The watcher may deliver the four recordings in several batches; every run of batches less
    // than 250 ms apart must cause exactly one reload. On a loaded machine a run can split, so
    // the expected count is read from when the batches actually arrived (with slack around 250).
    const times = await app.session.execute("return window.__batchTimes;");
    const runs = (gap) => 1 + times.slice(1).filter((t, i) => t - times[i] > gap).length;
    const [fewest, most] = [runs(300), runs(200)];
    for (const name of ["get_project_events", "get_timeline", "get_event_timestamps"]) {
      const n = reloads(name);
      // The timeline is also fetched again when its live window moves on (the 90 ms window
      // refetch), so it may come once more than the reloads; the other two come only with them.
      const slack = name === "get_timeline" ? 1 : 0;
      assert.ok(n >= fewest && n <= most + slack, `${name} called ${n} times for batches at ${times.join(", ")}: ${calls.join(", ")}`);
    }
    assert.ok(times.length >= 1, "the recordings arrived as activity");
    const paths = await app.session.execute(`return [...document.querySelectorAll(".log-panel .log-path")].map((p) => p.textContent);`);
    assert.deepEqual([...paths].sort(), ["a.txt", "b.txt", "c.txt", "d.txt"]);
    await waitFor("the plates of the four files", async () => (await count(".state-stage .plate")) === 4);
    await app.session.screenshot(join(artefactDir(), "shell-workspace-activity.png"));
  });
});

describe("keys", () => {
  test("Escape closes the inspector first, then the search, then the log", async () => {
    await app.session.execute(`document.activeElement?.blur();`);
    await app.session.keys("/");
    await waitForSelector(app.session, ".search-panel");
    // A plate opens the inspector and closes the log; the search stays open under it.
    await app.session.click(".state-stage .plate");
    await waitForSelector(app.session, ".workspace-panel .inspector");
    await app.session.keys(KEY.ESCAPE);
    await waitForSelector(app.session, ".workspace-panel .search-panel");
    await app.session.execute(`document.activeElement?.blur();`);
    await app.session.keys(KEY.ESCAPE);
    await waitFor("no side panel", async () => (await sidePanel()) === null);

    await clickButton(app.session, "Log", { within: ".masthead" });
    await waitForSelector(app.session, ".workspace-panel .log-panel");
    await app.session.keys(KEY.ESCAPE);
    await waitFor("the log to close", async () => (await sidePanel()) === null);
  });

  test("e switches lenses on the page, but typed into the search field it stays text", async () => {
    await app.session.execute(`document.activeElement?.blur();`);
    await app.session.keys("e");
    await waitFor("the EVOLUTION lens", async () => (await stageLens()) === "stage-evolution");
    await app.session.keys("e", "e");
    await waitFor("back to the STATE lens", async () => (await stageLens()) === "stage-state");

    await clickButton(app.session, "Search", { within: ".masthead" });
    await waitForSelector(app.session, ".search-panel .search-field");
    await app.session.type(".search-panel .search-field", "eee");
    assert.equal(await app.session.execute(`return document.querySelector(".search-panel .search-field").value;`), "eee");
    assert.equal(await stageLens(), "stage-state");
    await app.session.keys(KEY.ESCAPE);
    await waitFor("the search to close from its field", async () => (await sidePanel()) === null);
  });
});

describe("replay keys and stepping", () => {
  const replayKey = () => app.session.execute(`return document.querySelector(".transport [aria-label$='replay']")?.getAttribute("aria-label");`);
  const viewing = () => app.session.execute(`return document.querySelector(".status-viewing")?.textContent ?? null;`);
  const two = (n) => String(n).padStart(2, "0");
  const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];
  const moment = (t) => {
    const d = new Date(t);
    return `${MONTHS[d.getMonth()]} ${two(d.getDate())} · ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  };

  test("Space plays and pauses; on a button reached with the keyboard it presses the button instead", async () => {
    await app.session.execute(`document.activeElement?.blur();`);
    await app.session.keys(KEY.SPACE);
    await waitFor("replay to play", async () => (await replayKey()) === "Pause replay");
    await app.session.keys(KEY.SPACE);
    await waitFor("replay to pause", async () => (await replayKey()) === "Play replay");
    assert.match(await viewing(), /^Viewing /);

    // A button the keyboard brought the focus to (Tab from the one before it) takes Space.
    await app.session.execute(
      `const tools = [...document.querySelectorAll(".masthead button")];
       tools[tools.findIndex((b) => b.textContent === "Log") - 1].focus();`,
    );
    await app.session.keys(KEY.TAB);
    assert.equal(await app.session.execute("return document.activeElement.textContent;"), "Log");
    await app.session.keys(KEY.SPACE);
    await waitForSelector(app.session, ".workspace-panel .log-panel");
    assert.equal(await replayKey(), "Play replay");
    await app.session.keys(KEY.ESCAPE);
    await waitFor("the log to close", async () => (await sidePanel()) === null);
  });

  test("stepping forward goes event by event and past the last one back to live; a step back from live lands on the last event", async () => {
    const playhead = () => app.session.execute(`return Number(document.querySelector(".timeline [role=slider]").getAttribute("aria-valuenow"));`);
    const projectId = await selectedProjectId();
    // A watched change is dated when it is recorded, and the four small files of the burst settle
    // together and are often recorded within one millisecond: the burst may have left a single
    // instant, with no event before the last one to step back to. A change made now, long after
    // the burst was recorded, is a later instant of its own.
    const { value: burst } = await app.session.invoke("get_event_timestamps", { projectId });
    writeFileSync(join(folder, "a.txt"), "content of a.txt, changed\n");
    await waitFor("the change in the figures", async () => (await mastheadFigure("Events")) === String(burst.length + 1));
    const { value: timestamps } = await app.session.invoke("get_event_timestamps", { projectId });
    assert.ok(timestamps.at(-1) > burst.at(-1), `the change at ${timestamps.at(-1)}, the burst at ${burst.join(", ")}`);
    await app.session.execute(`document.activeElement?.blur();`);
    // Paused somewhere inside the history: each step lands on the next recorded instant.
    for (;;) {
      const from = await playhead();
      const next = timestamps.find((t) => t > from);
      await app.session.keys(".");
      if (next === undefined) break;
      await waitFor(`the step to ${next}`, async () => (await playhead()) === next);
    }
    await waitFor("live again", async () => (await viewing()) === null);
    await app.session.keys(",");
    await waitFor("the last event", async () => (await viewing()) === `Viewing ${moment(timestamps.at(-1))}`);
    assert.equal(await playhead(), timestamps.at(-1));
    await app.session.keys("[");
    await waitFor("the event before it", async () => (await playhead()) === timestamps.filter((t) => t < timestamps.at(-1)).at(-1));
    await app.session.keys("]", "]");
    await waitFor("live again", async () => (await viewing()) === null);
  });
});

describe("project actions", () => {
  const pulse = () => app.session.execute(`return document.querySelector(".watch-pulse")?.textContent;`);

  test("the watch toggle stops and starts the watcher", async () => {
    await clickButton(app.session, "Stop watching", { within: ".masthead" });
    await waitFor("the pulse to read Not watching", async () => (await pulse()) === "Not watching");
    await clickButton(app.session, "Start watching", { within: ".masthead" });
    await waitFor("the pulse to read Recording", async () => (await pulse()) === "Recording");
  });
});

describe("at rest", () => {
  test("while recording nothing animates, and the dot breathes in a few held frames", async () => {
    await waitFor("the pulse to read Recording", async () =>
      (await app.session.execute(`return document.querySelector(".watch-pulse")?.textContent;`)) === "Recording");
    // A running animation makes the engine draw the window on every frame for as long as it runs.
    await waitFor("no animation to run", () =>
      app.session.execute(`return document.getAnimations().filter((a) => a.playState === "running").length === 0;`));
    const seen = new Set();
    await waitFor("the dot to show full, middle and quarter frames", async () => {
      seen.add(await app.session.execute(`return getComputedStyle(document.querySelector(".pulse-dot")).backgroundColor;`));
      return seen.size >= 3;
    }, 10000);
  });
});

describe("notices", () => {
  test("a second notice within 6 s keeps its full 6 s", async () => {
    // Records, with the page's clock, every change of the notice shown.
    await app.session.execute(
      `window.__notices = [];
       const read = () => document.querySelector(".status-notice")?.textContent ?? null;
       let last = read();
       window.__notices.push([performance.now(), last]);
       new MutationObserver(() => {
         const now = read();
         if (now !== last) { last = now; window.__notices.push([performance.now(), now]); }
       }).observe(document.querySelector(".status-bar"), { subtree: true, childList: true, characterData: true });`,
    );
    await clickButton(app.session, "Rescan", { within: ".masthead" });
    await waitFor("the first scan notice", () => app.session.execute(`return window.__notices.some(([, t]) => t?.startsWith("Scan: 4 files seen"));`));

    const events = Number(await mastheadFigure("Events"));
    writeFileSync(join(folder, "e.txt"), "one more\n");
    await waitFor("one more event", async () => (await mastheadFigure("Events")) === String(events + 1));
    await clickButton(app.session, "Rescan", { within: ".masthead" });
    await waitFor("the second scan notice", () => app.session.execute(`return window.__notices.some(([, t]) => t?.startsWith("Scan: 5 files seen"));`));
    await waitFor("the notice to clear", () => app.session.execute(`return window.__notices.at(-1)[1] === null && window.__notices.length > 2;`), 15000);

    const notices = await app.session.execute("return window.__notices;");
    const shown = notices.filter(([, text]) => text !== null);
    assert.equal(shown.length, 2, JSON.stringify(notices));
    const [[firstAt, first], [secondAt, second]] = shown;
    const [clearedAt] = notices.at(-1);
    assert.equal(first, "Scan: 4 files seen · 0 new · 0 changed · 0 gone · 4 unchanged");
    assert.match(second, /^Scan: 5 files seen · [01] new · 0 changed · 0 gone · [45] unchanged$/);
    assert.ok(secondAt - firstAt < 6000, `the second came ${secondAt - firstAt} ms after the first`);
    const secondLasted = clearedAt - secondAt;
    assert.ok(secondLasted >= 5900 && secondLasted < 7000, `the second notice stayed ${secondLasted} ms`);
  });
});

describe("layout", () => {
  async function resizeWindow(width, height) {
    const response = await fetch(`${app.session.url}/window/rect`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ width, height }),
    });
    assert.ok(response.ok, await response.text());
    await waitFor(`a ${width} px wide page`, () => app.session.execute("return window.innerWidth;").then((w) => Math.abs(w - width) < 40));
  }
  const box = (selector) =>
    app.session.execute(
      `const e = document.querySelector(arguments[0]); if (!e) return null;
       const r = e.getBoundingClientRect(); return { left: r.left, width: r.width, shown: getComputedStyle(e).display !== "none" };`,
      [selector],
    );

  test("the side panel takes 30% of a wide window, and the whole width of a narrow one", async () => {
    await clickButton(app.session, "Log", { within: ".masthead" });
    await waitForSelector(app.session, ".workspace-panel .log-panel");
    const wide = await app.session.execute("return window.innerWidth;");
    const panel = await box(".workspace-panel");
    assert.ok(Math.abs(panel.width - Math.max(340, wide * 0.3)) <= 1, `${panel.width} of ${wide}`);
    assert.equal((await box(".workspace-stage")).shown, true);

    await resizeWindow(1000, 700);
    const narrow = await app.session.execute("return window.innerWidth;");
    assert.ok(narrow < 1080);
    const full = await box(".workspace-panel");
    assert.ok(Math.abs(full.width - narrow) <= 1 && full.left === 0, JSON.stringify(full));
    assert.equal((await box(".workspace-stage")).shown, false);
    await app.session.screenshot(join(artefactDir(), "shell-narrow-panel.png"));

    await clickButton(app.session, "Log", { within: ".masthead" });
    await waitFor("the stage back without a panel", async () => (await box(".workspace-stage"))?.shown === true);
    assert.equal(await box(".workspace-panel"), null);
    await resizeWindow(1320, 860);
  });
});
