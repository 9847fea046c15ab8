// The real window at rest: the processor time the shipped program and every process it started
// (the web and network processes) use over a minute in which nothing happens, with a project of
// 200 photographs recording, against the minimal GTK 3 + WebKitGTK 4.1 window measured the same
// way in the same run. Prints a "figure:" line and each process's share. Run by bench/window/run.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { appEnv, binaries, launch, makeHome, waitFor } from "../../tests/e2e/support/app.mjs";
import { archiveSql } from "../../tests/e2e/support/archive.mjs";
import { makePhotos } from "../../tests/e2e/support/photos.mjs";
import { commandOf, descendants } from "../../tests/e2e/support/processes.mjs";
import { Session, startDriver } from "../../tests/e2e/support/webdriver.mjs";
import { startXvfb } from "../../tests/e2e/support/xvfb.mjs";

const FILES = Number(process.env.KELVORAN_BENCH_FILES || 200);
// Seconds measured at rest, and seconds left first for start-up and the boot scan to finish.
const SECONDS = Number(process.env.KELVORAN_IDLE_SECONDS || 60);
const SETTLE_SECONDS = Number(process.env.KELVORAN_IDLE_SETTLE_SECONDS || 15);
const EXTRA_ENV = JSON.parse(process.env.KELVORAN_BENCH_ENV || "{}");
const minimalWindow = join(process.env.KELVORAN_BENCH_TOOLS, "minimal_webkit_window");
const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const pause = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

/** User plus system clock ticks a process has used so far, or null once it ended. */
function ticksOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  } catch {
    return null;
  }
}

/** Percent of one core each process of the tree used over `seconds` at rest, by command. */
async function cpuAtRest(rootPid, seconds) {
  const pids = [rootPid, ...descendants(rootPid)];
  const before = new Map(pids.map((p) => [p, ticksOf(p)]));
  await pause(seconds);
  const shares = [];
  for (const pid of pids) {
    const start = before.get(pid);
    const end = ticksOf(pid);
    if (start === null || end === null) continue;
    const name = commandOf(pid).split(" ")[0].split("/").at(-1);
    shares.push({ name, percent: ((end - start) / TICKS_PER_SECOND / seconds) * 100 });
  }
  return { total: shares.reduce((sum, s) => sum + s.percent, 0), shares };
}

/** An archive whose one project holds FILES photographs, all recorded by the boot scan. */
async function prepareArchive(home, display) {
  const folder = join(home.root, "wallpapers");
  mkdirSync(folder);
  makePhotos(FILES).forEach((bytes, i) => writeFileSync(join(folder, `wallpaper-${String(i).padStart(3, "0")}.jpg`), bytes));
  const driver = await startDriver(appEnv(home, display, EXTRA_ENV));
  const session = await Session.create(driver, { binary: binaries.testShell });
  try {
    await session.waitForPage();
    const created = await session.invoke("create_project", { name: "Wallpapers", rootPath: folder });
    if (!created.ok) throw new Error(JSON.stringify(created.error));
    await waitFor(`${FILES} photographs recorded`, () =>
      Number(archiveSql(home, "SELECT COUNT(*) FROM snapshots WHERE stored = 1;")) >= FILES, 180000, 500);
  } finally {
    await session.close().catch(() => {});
    await driver.stop();
  }
}

/** Starts a program, leaves it to settle, measures it at rest and ends it. */
async function measure(binary, env) {
  const app = launch(binary, { env });
  try {
    await pause(SETTLE_SECONDS);
    if (!app.running) throw new Error(`${binary} ended before it was measured:\n${app.output}`);
    return await cpuAtRest(app.pid, SECONDS);
  } finally {
    if (app.running) app.proc.kill("SIGTERM");
    await app.waitForExit(20000).catch(() => app.kill());
  }
}

const percent = (v) => `${v.toFixed(1)}%`;
const breakdown = (r) => r.shares.map((s) => `${s.name} ${percent(s.percent)}`).join(", ");

async function main() {
  const xvfb = await startXvfb();
  const home = makeHome("idle-bench");
  try {
    console.log(`== idle_bench: ${FILES} photographs recording, ${SECONDS} s at rest after ${SETTLE_SECONDS} s`);
    await prepareArchive(home, xvfb.display);
    const env = appEnv(home, xvfb.display, EXTRA_ENV);
    const ours = await measure(binaries.shipped, env);
    const reference = await measure(minimalWindow, env);
    const watching = archiveSql(home, "SELECT COUNT(*) FROM projects;");
    console.log(`  ours: ${breakdown(ours)} (${watching} project watched)`);
    console.log(`  minimal window: ${breakdown(reference)}`);
    const ratio = reference.total > 0 ? ours.total / reference.total : Infinity;
    console.log(
      `figure: processor at rest over ${SECONDS} s, recording ${FILES} photographs, program and its processes (percent of one core): ` +
        `ours ${percent(ours.total)}, reference ${percent(reference.total)} minimal window, ratio ${ratio.toFixed(2)} ` +
        `(goal ours <= reference + 2 points)`,
    );
  } finally {
    home.cleanup();
    await xvfb.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
