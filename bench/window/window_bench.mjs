// The real window, measured: start-up to the first painted page and idle memory of the shipped
// program with a project of 200 photographs, each against a minimal GTK 3 + WebKitGTK 4.1 window
// with an inline page measured in the same run; and the frame times of a replay of that history
// in the STATE lens, from requestAnimationFrame; and the longest frame gap of the workspace and
// of the inspector with a drawing whose layout would run for minutes in a watched folder, against
// the same folder with an ordinary drawing in its place. Prints "figure:" lines. Run by
// bench/window/run.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { appEnv, binaries, launch, makeHome, waitFor } from "../../tests/e2e/support/app.mjs";
import { makePhotos } from "../../tests/e2e/support/photos.mjs";
import { descendants } from "../../tests/e2e/support/processes.mjs";
import { Session, startDriver } from "../../tests/e2e/support/webdriver.mjs";
import { startXvfb } from "../../tests/e2e/support/xvfb.mjs";

const FILES = Number(process.env.KELVORAN_BENCH_FILES || 200);
const RUNS = Number(process.env.KELVORAN_BENCH_RUNS || 8);
// "replay", "startup", "memory" or "vector" runs only that part (all of them by default).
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
    if (runs("replay") || runs("startup") || runs("memory")) await prepareHistory(home, xvfb.display);

    if (runs("replay")) await measureReplay(home, xvfb.display);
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
