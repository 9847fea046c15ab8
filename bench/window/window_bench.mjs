// The real window, measured: start-up to the first painted page and idle memory of the shipped
// program with a project of 200 photographs, each against a minimal GTK 3 + WebKitGTK 4.1 window
// with an inline page measured in the same run; the frame times of a replay of that history (the
// 200 arrivals, then 300 edits that give the photographs new versions) in
// the STATE lens, from requestAnimationFrame; while a collection of 100,000 stray object files
// runs, how soon a new photograph is recorded and how smoothly the timeline scrubs; and the
// longest frame gap of the workspace and of the inspector with a drawing whose layout would run
// for minutes in a watched folder, against the same folder with an ordinary drawing in its place.
// Prints "figure:" lines. Run by bench/window/run.
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { appEnv, binaries, launch, makeHome, waitFor } from "../../tests/e2e/support/app.mjs";
import { makePhotos } from "../../tests/e2e/support/photos.mjs";
import { descendants } from "../../tests/e2e/support/processes.mjs";
import { Session, startDriver } from "../../tests/e2e/support/webdriver.mjs";
import { startXvfb } from "../../tests/e2e/support/xvfb.mjs";

const FILES = Number(process.env.KELVORAN_BENCH_FILES || 200);
const RUNS = Number(process.env.KELVORAN_BENCH_RUNS || 8);
// Edits of the recorded photographs after their arrival: versions changing over this many events.
const EDITS = Number(process.env.KELVORAN_BENCH_EDITS || 300);
const EVENTS = FILES + EDITS;
// Stray object files for the collection part: old enough to be collected, recorded nowhere.
const STRAYS = Number(process.env.KELVORAN_BENCH_STRAYS || 100000);
// "replay", "startup", "memory", "collection" or "vector" runs only that part (all of them by default).
const ONLY = process.env.KELVORAN_BENCH_ONLY || "";
const runs = (part) => ONLY === "" || ONLY === part;
const tools = process.env.KELVORAN_BENCH_TOOLS;
// Extra environment for every program measured, as JSON (to try a rendering setting).
const EXTRA_ENV = JSON.parse(process.env.KELVORAN_BENCH_ENV || "{}"); // folder of minimal_webkit_window and first_paint_probe
const minimalWindow = join(tools, "minimal_webkit_window");
const probe = join(tools, "first_paint_probe");

const median = (values) => quantile(values, 0.5);
function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
}
const ms = (v) => `${v.toFixed(0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

function figure(what, ours, reference, ratio, goal) {
  console.log(`figure: ${what}: ours ${ours}, reference ${reference}, ratio ${ratio.toFixed(2)} (goal ${goal})`);
}

/** PSS and RSS (KiB) of a process and everything below it. */
function memoryOf(pid) {
  let pss = 0;
  let rss = 0;
  for (const p of [pid, ...descendants(pid)]) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return { pss, rss };
}

/** Ends a program and waits until it and the processes it started are gone. */
async function stop(app) {
  const below = descendants(app.pid);
  if (app.running) app.proc.kill("SIGTERM");
  await app.waitForExit(20000).catch(() => app.kill());
  await waitFor("the web processes to end", () => below.every((p) => !alive(p)), 20000);
}
function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return false;
  }
}

/** Milliseconds from exec to the first painted page: the probe and the program start together. */
async function firstPaint(binary, env) {
  const watcher = spawn(probe, ["20000"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  watcher.stdout.on("data", (c) => (out += c));
  const probed = new Promise((resolve) => watcher.on("exit", (code) => resolve(code)));
  const app = launch(binary, { env });
  const code = await probed;
  await stop(app);
  if (code !== 0) throw new Error(`${binary} painted nothing within 20 s:\n${app.output}`);
  return Number(out.trim());
}

/** Idle memory once the program has settled: sampled until three readings agree within 2%. */
async function idleMemory(binary, env, settleMs) {
  const app = launch(binary, { env });
  try {
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    let readings = [];
    await waitFor("memory to settle", () => {
      readings = [...readings.slice(-2), memoryOf(app.pid)];
      if (readings.length < 3) return false;
      const values = readings.map((r) => r.pss);
      return Math.max(...values) - Math.min(...values) <= 0.02 * Math.max(...values);
    }, 60000, 1000);
    return readings.at(-1);
  } finally {
    await stop(app);
  }
}

async function prepareHistory(home, display) {
  const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
  const session = await Session.create(driver, { binary: binaries.testShell });
  try {
    await session.waitForPage();
    const folder = join(home.root, "wallpapers");
    (await import("node:fs")).mkdirSync(folder);
    const created = await session.invoke("create_project", { name: "Wallpapers", rootPath: folder });
    if (!created.ok) throw new Error(JSON.stringify(created.error));
    const projectId = created.value.project.id;
    const photos = makePhotos(FILES);
    // Ten arrivals of twenty photographs, each recorded before the next: a history with distinct
    // moments to replay through.
    const batch = Math.max(1, Math.ceil(FILES / 10));
    for (let i = 0; i < FILES; i += batch) {
      for (let j = i; j < Math.min(FILES, i + batch); j++) writeFileSync(join(folder, `wallpaper-${String(j).padStart(3, "0")}.jpg`), photos[j]);
      await waitFor(`${Math.min(FILES, i + batch)} photographs recorded`, async () => {
        const events = await session.invoke("get_project_events", { projectId, limit: FILES + 10 });
        return events.ok && events.value.length >= Math.min(FILES, i + batch);
      }, 120000, 250);
    }
    // Then EDITS edits, twenty at a time, each batch recorded before the next: every round over
    // the folder gives each photograph a new version (a further hue shift), so a replay passes
    // through moments where versions change, not only arrivals.
    for (let done = 0; done < EDITS; ) {
      const round = Math.floor(done / FILES);
      const edited = makePhotos(FILES, { tint: 100 + 8 * (round + 1) });
      for (let end = Math.min(EDITS, (round + 1) * FILES); done < end; ) {
        const upTo = Math.min(end, done + 20);
        for (; done < upTo; done++) {
          const j = done % FILES;
          writeFileSync(join(folder, `wallpaper-${String(j).padStart(3, "0")}.jpg`), edited[j]);
        }
        await waitFor(`${done} edits recorded`, async () => {
          const events = await session.invoke("get_project_events", { projectId, limit: EVENTS + 10 });
          return events.ok && events.value.length >= FILES + done;
        }, 120000, 250);
      }
    }
    return projectId;
  } finally {
    await session.close().catch(() => {});
    await driver.stop();
  }
}

/** rAF frame times (ms) for `durationMs` of idle, or for one whole replay from the start. */
async function replayFrames(home, display) {
  const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
  const session = await Session.create(driver, { binary: binaries.testShell });
  try {
    await session.waitForPage();
    await waitFor("every plate", () => session.execute("return document.querySelectorAll('.state-stage .plate').length;").then((n) => n === FILES), 60000);
    await waitFor("the thumbnails in sight", () =>
      session.execute("return [...document.querySelectorAll('.state-stage .plate img')].slice(0, 10).every((i) => i.complete);"), 60000);
    const record = (untilReplayEnds) =>
      session.executeAsync(
        `const [untilReplayEnds, done] = arguments;
         const frames = []; const work = []; let blank = 0; let last = performance.now();
         const channel = new MessageChannel(); let frameStart = 0;
         channel.port1.onmessage = () => work.push(performance.now() - frameStart);
         const playing = () => document.querySelector('.transport-replay')?.getAttribute('aria-label') === 'Pause replay';
         const started = performance.now();
         const step = (t) => {
           frames.push(t - last); last = t; frameStart = performance.now(); channel.port2.postMessage(0);
           if (!document.querySelector('.state-stage .plate')) blank += 1;
           const over = untilReplayEnds ? !playing() && performance.now() - started > 500 : performance.now() - started > 3000;
           if (over) done({ frames: frames.slice(1), work: work.slice(1), blank }); else requestAnimationFrame(step);
         };
         requestAnimationFrame((t) => { last = t; requestAnimationFrame(step); });
         if (untilReplayEnds) document.querySelector('.transport-restart').click();`,
        [untilReplayEnds],
      );
    const idle = await record(false);
    const replay = await record(true);
    return { idle: idle.frames, replay: replay.frames, work: replay.work, blank: replay.blank };
  } finally {
    await session.close().catch(() => {});
    await driver.stop();
  }
}

async function main() {
  const xvfb = await startXvfb();
  const home = makeHome("window-bench");
  try {
    console.log(`== window_bench: ${FILES} photographs, ${RUNS} start-ups of each program`);
    const env = appEnv(home, xvfb.display, EXTRA_ENV);
    if (runs("replay") || runs("collection") || runs("startup") || runs("memory")) await prepareHistory(home, xvfb.display);

    if (runs("replay")) await measureReplay(home, xvfb.display);
    if (runs("collection")) await measureCollection(home, xvfb.display);
    if (runs("startup")) await measureStartup(env);
    if (runs("memory")) await measureMemory(env);
    if (runs("vector")) await measureVector(xvfb.display);
  } finally {
    home.cleanup();
    await xvfb.stop();
  }
}

// One text of 30,000 characters: about 30 KB, and minutes of layout for a browser engine.
const LONG_TEXT_DRAWING = `<svg xmlns="http://www.w3.org/2000/svg" width="400" height="100"><text x="0" y="50">${"x".repeat(30000)}</text></svg>\n`;
const ORDINARY_DRAWING = '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="100"><text x="0" y="50">an ordinary drawing</text></svg>\n';

/** The longest gap between animation frames (ms) over `durationMs`, with `start` run at its beginning. */
function longestFrameGap(session, durationMs, start = "") {
  return session.executeAsync(
    `const [durationMs, done] = arguments;
     let longest = 0; let last = performance.now(); const started = last;
     const step = (t) => {
       longest = Math.max(longest, t - last); last = t;
       if (t - started > durationMs) done(longest); else requestAnimationFrame(step);
     };
     requestAnimationFrame(step);
     ${start}`,
    [durationMs],
  );
}

/**
 * A folder of twenty photographs and drawing.svg, watched; then a fresh start of the program
 * measured from the workspace's first plates through the loading of their cards, and the
 * inspector opened on the drawing. {workspace, inspector}: the longest frame gaps (ms).
 */
async function vectorFrameGaps(display, drawing) {
  const home = makeHome("window-bench-vector");
  try {
    const folder = join(home.root, "drawings");
    mkdirSync(folder);
    makePhotos(20).forEach((photo, i) => writeFileSync(join(folder, `photo-${String(i).padStart(2, "0")}.jpg`), photo));
    writeFileSync(join(folder, "drawing.svg"), drawing);
    {
      const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
      const session = await Session.create(driver, { binary: binaries.testShell });
      try {
        await session.waitForPage();
        const created = await session.invoke("create_project", { name: "Drawings", rootPath: folder });
        if (!created.ok) throw new Error(JSON.stringify(created.error));
        await waitFor("21 files recorded", async () => {
          const events = await session.invoke("get_project_events", { projectId: created.value.project.id, limit: 50 });
          return events.ok && events.value.length >= 21;
        }, 120000, 250);
      } finally {
        await session.close().catch(() => {});
        await driver.stop();
      }
    }
    const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
    const session = await Session.create(driver, { binary: binaries.testShell });
    try {
      await session.waitForPage();
      // From the plates' first showing, while their cards load: the drawing's first of all.
      await waitFor("the plates", () => session.execute("return document.querySelectorAll('button.plate').length === 21;"), 60000, 5);
      const workspace = await longestFrameGap(session, 6000);
      await waitFor("the drawing's plate", () =>
        session.execute(`const plate = [...document.querySelectorAll('button.plate')].find((p) => p.title.split('\\n')[0] === 'drawing.svg');
                         if (plate) plate.setAttribute('data-bench', 'drawing'); return !!plate;`), 60000);
      const inspector = await longestFrameGap(session, 4000, "document.querySelector('[data-bench=\"drawing\"]').click();");
      if (!(await session.execute("return document.querySelector('.inspector-name')?.textContent === 'drawing.svg';"))) {
        throw new Error("the inspector did not open on the drawing");
      }
      return { workspace, inspector };
    } finally {
      await session.close().catch(() => {});
      await driver.stop();
    }
  } finally {
    home.cleanup();
  }
}

async function measureVector(display) {
  const hostile = [];
  const ordinary = [];
  for (let i = 0; i < Math.max(1, Math.min(RUNS, 3)); i++) {
    hostile.push(await vectorFrameGaps(display, LONG_TEXT_DRAWING));
    ordinary.push(await vectorFrameGaps(display, ORDINARY_DRAWING));
  }
  for (const view of ["workspace", "inspector"]) {
    const ours = median(hostile.map((g) => g[view]));
    const reference = median(ordinary.map((g) => g[view]));
    figure(`longest frame gap of the ${view} with a 30,000-character text drawing watched, median of ${hostile.length} (reference: an ordinary drawing)`,
      ms(ours), ms(reference), ours / reference, "ours <= 200 ms");
  }
}

async function measureReplay(home, display) {
    const replay = await replayFrames(home, display);
    const replayMedian = median(replay.replay);
    const idleMedian = median(replay.idle);
    figure(
      `replay frame time, median (p90 ${ms(quantile(replay.replay, 0.9))}, ${replay.replay.length} frames, ${replay.blank} without plates)`,
      ms(replayMedian), `${ms(idleMedian)} idle`, replayMedian / idleMedian, "median <= 33 ms");
    console.log(`figure: replay frame time p90: ours ${ms(quantile(replay.replay, 0.9))}, idle ${ms(quantile(replay.idle, 0.9))}`);
    console.log(`  (the page's own work, script to paint, median ${ms(median(replay.work))} of each frame)`);
}

/**
 * `n` stray files in the object store (valid names, no objects row), dated two hours back so the
 * collection's 900-second rule does not spare them, then written to the disk as a store in use
 * is. A few of their paths, to see the collection at work.
 */
function plantStrays(home, n) {
  const objects = join(home.archiveDir, "objects");
  const made = new Set();
  const old = new Date(Date.now() - 2 * 3600 * 1000);
  const samples = [];
  for (let i = 0; i < n; i++) {
    const hash = createHash("sha256").update(`stray ${i}`).digest("hex");
    const dir = join(objects, hash.slice(0, 2));
    if (!made.has(dir)) {
      mkdirSync(dir, { recursive: true });
      made.add(dir);
    }
    const file = join(dir, hash.slice(2));
    writeFileSync(file, `stray ${i}`);
    utimesSync(file, old, old);
    if (i % 500 === 0) samples.push(file);
  }
  execFileSync("sync");
  return samples;
}

/** Milliseconds from writing a new photograph into the folder to its event in the history. */
async function timeRecording(session, projectId, file, bytes) {
  const count = async () => {
    const events = await session.invoke("get_project_events", { projectId, limit: EVENTS + 100 });
    if (!events.ok) throw new Error(JSON.stringify(events.error));
    return events.value.length;
  };
  const before = await count();
  const start = Date.now();
  writeFileSync(file, bytes);
  await waitFor("the new photograph recorded", async () => (await count()) > before, 60000, 20);
  return Date.now() - start;
}

/**
 * A drag of the playhead across the whole timeline and back (80 pointer moves of 25 ms) while
 * the page counts its frames and, beside them, asks the state at a random instant every 20 ms
 * through the shell's bridge, as scrubbing makes the stage do: the frame times and the times
 * those history reads took.
 */
async function scrub(session, projectId) {
  const { min, max } = await session.execute(`
    const d = document.querySelector(".timeline-drawing");
    return { min: Number(d.getAttribute("aria-valuemin")), max: Number(d.getAttribute("aria-valuemax")) };`);
  await session.execute(
    `const [projectId, from, to] = arguments;
     const p = (window.__scrubProbe = { frames: [], reads: [], stop: false });
     let last = performance.now();
     const frame = (t) => { p.frames.push(t - last); last = t; if (!p.stop) requestAnimationFrame(frame); };
     requestAnimationFrame((t) => { last = t; requestAnimationFrame(frame); });
     const read = () => {
       if (p.stop) return;
       const asked = (p.pending = performance.now());
       const timestamp = Math.round(from + Math.random() * (to - from));
       const next = () => { p.pending = null; p.reads.push(performance.now() - asked); setTimeout(read, 20); };
       window.__kelvoranBridge.invoke("get_project_state_at", { projectId, timestamp }).then(next, next);
     };
     read();
     return true;`,
    [projectId, min, max],
  );
  const rect = await session.rect(".timeline-drawing");
  const y = Math.round(rect.y + 40);
  const left = Math.round(rect.x + 20);
  const right = Math.round(rect.x + rect.width - 20);
  const moves = [];
  for (let i = 1; i <= 40; i++) moves.push(Math.round(left + ((right - left) * i) / 40));
  for (let i = 39; i >= 0; i--) moves.push(Math.round(left + ((right - left) * i) / 40));
  await session.actions([{
    type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
    actions: [
      { type: "pointerMove", x: left, y, origin: "viewport", duration: 0 },
      { type: "pointerDown", button: 0 },
      ...moves.map((x) => ({ type: "pointerMove", x, y, origin: "viewport", duration: 25 })),
      { type: "pointerUp", button: 0 },
    ],
  }]);
  const seen = await session.execute(`
    const p = window.__scrubProbe; p.stop = true;
    return { frames: p.frames.slice(1), reads: p.reads, pending: p.pending == null ? null : performance.now() - p.pending };`);
  // A read still unanswered when the drag ends has waited at least this long.
  return { ...seen, longestRead: Math.max(0, ...seen.reads, seen.pending ?? 0) };
}

/**
 * The window while a collection of STRAYS stray files runs: a new photograph written into the
 * watched folder is recorded within the stability window and a second, and scrubbing the
 * timeline stays smooth. Each is measured first with no collection running (the reference),
 * then during it.
 */
async function measureCollection(home, display) {
  const folder = join(home.root, "wallpapers");
  const extra = makePhotos(FILES + 2).slice(FILES);
  const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
  const session = await Session.create(driver, { binary: binaries.testShell });
  try {
    await session.waitForPage();
    await waitFor("every plate", () => session.execute("return document.querySelectorAll('.state-stage .plate').length;").then((n) => n >= FILES), 60000);
    const projects = await session.invoke("list_projects", {});
    const projectId = projects.value.find((p) => p.name === "Wallpapers").id;
    const info = await session.invoke("get_engine_info", {});
    const stability = info.value.stability_window_ms;

    const quietScrub = await scrub(session, projectId);
    const quietRecording = await timeRecording(session, projectId, join(folder, "arrival-quiet.jpg"), extra[0]);

    const samples = plantStrays(home, STRAYS);
    await session.execute(`
      window.__collection = null;
      const asked = performance.now();
      window.__kelvoranBridge.invoke("collect_garbage", { dryRun: false }).then(
        (value) => (window.__collection = { ok: true, value, ms: performance.now() - asked }),
        (error) => (window.__collection = { ok: false, error, ms: performance.now() - asked }));
      return true;`);
    await waitFor("the collection to be removing strays", () => samples.some((file) => !existsSync(file)), 120000, 10);
    const busyScrub = await scrub(session, projectId);
    const busyRecording = await timeRecording(session, projectId, join(folder, "arrival-during-collection.jpg"), extra[1]);
    const overlapped = (await session.execute("return window.__collection;")) === null;
    const collection = await waitFor("the collection to end", () => session.execute("return window.__collection;"), 900000, 250);
    if (!collection.ok) throw new Error(`collect_garbage failed: ${JSON.stringify(collection.error)}`);

    console.log(`  (collect_garbage of ${STRAYS} strays: ${(collection.ms / 1000).toFixed(1)} s, ` +
      `${collection.value.orphans_deleted} removed; ${overlapped ? "both measurements ran during it" : "it ENDED before the measurements did"})`);
    figure(`a new photograph recorded during a collection of ${STRAYS} strays`, ms(busyRecording),
      `${ms(quietRecording)} with no collection`, busyRecording / quietRecording, `<= ${stability + 1000} ms (the stability window and 1 s)`);
    figure(`scrubbing the timeline during the collection, frame time median (p90 ${ms(quantile(busyScrub.frames, 0.9))}, ` +
      `longest ${ms(Math.max(...busyScrub.frames))})`, ms(median(busyScrub.frames)),
      `${ms(median(quietScrub.frames))} with no collection (p90 ${ms(quantile(quietScrub.frames, 0.9))})`,
      median(busyScrub.frames) / median(quietScrub.frames), "median <= 33 ms");
    const answered = (run) => `${run.reads.length} answered${run.pending == null ? "" : ", one still waiting"}`;
    figure(`the state at a scrubbed instant during the collection, longest read (${answered(busyScrub)})`,
      ms(busyScrub.longestRead), `${ms(quietScrub.longestRead)} with no collection (${answered(quietScrub)})`,
      busyScrub.longestRead / quietScrub.longestRead, "none: the page's own requests queue on the one command thread");
  } finally {
    await session.close().catch(() => {});
    await driver.stop();
  }
}

async function measureStartup(env) {
    // Start-ups alternate between the two programs, so both meet the same machine load.
    const ours = [];
    const reference = [];
    await firstPaint(binaries.shipped, env); // warms the caches of fonts, GL and the archive
    await firstPaint(minimalWindow, env);
    for (let i = 0; i < RUNS; i++) {
      ours.push(await firstPaint(binaries.shipped, env));
      reference.push(await firstPaint(minimalWindow, env));
    }
    figure(`exec to first painted page, median of ${RUNS}`, ms(median(ours)), ms(median(reference)), median(ours) / median(reference), "<= 2x");
}

async function measureMemory(env) {
    const oursMemory = await idleMemory(binaries.shipped, env, 8000);
    const referenceMemory = await idleMemory(minimalWindow, env, 3000);
    figure(
      `idle memory with ${FILES} photographs, all processes PSS (RSS ${mib(oursMemory.rss)} against ${mib(referenceMemory.rss)})`,
      mib(oursMemory.pss), mib(referenceMemory.pss), oursMemory.pss / referenceMemory.pss, "ours <= 400 MiB");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
