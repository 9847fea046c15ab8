// The real window, measured: start-up to the first painted page and idle memory of the shipped
// program with a project of 200 photographs, each against a minimal GTK 3 + WebKitGTK 4.1 window
// with an inline page measured in the same run; and the frame times of a replay of that history
// in the STATE lens, from requestAnimationFrame. Prints "figure:" lines. Run by bench/window/run.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { appEnv, binaries, launch, makeHome, waitFor } from "../../tests/e2e/support/app.mjs";
import { makePhotos } from "../../tests/e2e/support/photos.mjs";
import { descendants } from "../../tests/e2e/support/processes.mjs";
import { Session, startDriver } from "../../tests/e2e/support/webdriver.mjs";
import { startXvfb } from "../../tests/e2e/support/xvfb.mjs";

const FILES = Number(process.env.KELVORAN_BENCH_FILES || 200);
const RUNS = Number(process.env.KELVORAN_BENCH_RUNS || 8);
// "replay", "startup" or "memory" runs only that part (all of them by default).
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
    await prepareHistory(home, xvfb.display);

    if (runs("replay")) await measureReplay(home, xvfb.display);
    if (runs("startup")) await measureStartup(env);
    if (runs("memory")) await measureMemory(env);
  } finally {
    home.cleanup();
    await xvfb.stop();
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
