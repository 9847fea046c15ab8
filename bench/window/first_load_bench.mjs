// The real window opened on a large archive: the test shell started on a copy of an archive of
// 1,000,000 events made by the history generator (bench/replay), the page left to boot and open
// its project as it does for a user, and meanwhile a quick call every 100 ms (`list_projects`,
// then `get_watch_status`, in turn). Every call the page posts and every quick call is timed in the
// page, below its bridge. Prints the longest wait of any of them (but the watch's start, which
// fails here: the archive's folders are not on this machine), counted from the page being ready
// (document loaded, bridge present) or from its sending when later, against the same
// measurement on an archive of 10,000 events from the same generator.
// Run by bench/window/run; KELVORAN_BENCH_CACHE is where the generated archives are kept,
// KELVORAN_BENCH_EVENTS sets the large archive's size, KELVORAN_BENCH_SETTLE_SECONDS how long
// the quick calls go on after the page has opened its project (20 s by default); with
// KELVORAN_BENCH_CALLS set, every call is listed in the order sent, and the spans in which the
// page's own thread was busy. Each archive is given an object
// store of as many files as it has versions (made once in the cache), so the page's store measure
// walks what a recording archive holds.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { closeSync, existsSync, mkdirSync, openSync, renameSync, rmSync, symlinkSync, truncateSync } from "node:fs";
import { join } from "node:path";

import { appEnv, binaries, makeHome, waitFor } from "../../tests/e2e/support/app.mjs";
import { Session, startDriver } from "../../tests/e2e/support/webdriver.mjs";
import { startXvfb } from "../../tests/e2e/support/xvfb.mjs";

const EVENTS = Number(process.env.KELVORAN_BENCH_EVENTS || 1000000);
const SETTLE_MS = 1000 * Number(process.env.KELVORAN_BENCH_SETTLE_SECONDS || 20);
const CACHE = process.env.KELVORAN_BENCH_CACHE;
const GENERATOR = join(process.env.KELVORAN_BENCH_TOOLS, "..", "replay", "build_history_archive");
const GOAL_MS = 250;
// The calls the page makes to open a project, all in parallel.
const PROJECT_LOAD = ["get_timeline", "get_event_timestamps", "get_project_events", "get_project_stats", "get_storage_stats"];
// Timed and shown, but not in the figure: starting the watch of a folder, which the generated
// archive does not have on this machine (the start fails with the folder missing).
const NOT_OPENING = new Set(["start_watching"]);

/** The generator's archive of `events` events (files and versions in its usual proportions). */
function generatedArchive(events) {
  const files = Math.max(100, events / 10);
  const out = execFileSync(GENERATOR, [CACHE, String(files), String(files * 3), String(events)], {
    encoding: "utf8", stdio: ["ignore", "pipe", "inherit"],
  });
  return out.trim();
}

/**
 * An object store of `count` files, one per version as a recording archive holds them (the
 * generator's archive has none, so the status bar's store measure would walk an empty folder):
 * sparse files of 100 KB to 10 MB under their hash names, made once in the cache (under a
 * temporary name, so a cut-short build is never taken for a whole one).
 */
function objectStore(count) {
  const done = join(CACHE, `objects-${count}`);
  if (existsSync(done)) return done;
  const partial = `${done}.partial`;
  rmSync(partial, { recursive: true, force: true });
  for (let shard = 0; shard < 256; ++shard) mkdirSync(join(partial, shard.toString(16).padStart(2, "0")), { recursive: true });
  for (let i = 0; i < count; ++i) {
    const hash = createHash("sha256").update(`object ${i}`).digest("hex");
    const path = join(partial, hash.slice(0, 2), hash.slice(2));
    closeSync(openSync(path, "w"));
    truncateSync(path, 100000 + ((i * 7919) % 9900000));
  }
  renameSync(partial, done);
  return done;
}

/**
 * Installed in the page as early as WebDriver reaches it: wraps the shell's message handler so
 * every call is timed, notes when the page became ready, and from then sends the quick calls.
 * Returns false until the handler exists.
 */
const PROBE = `
const [projectId] = arguments;
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelvoran;
if (!handler) return false;
if (window.__firstLoad) return true;
const post = handler.postMessage.bind(handler);
// Past the boot screen already: the page's first calls went out before this.
const probe = (window.__firstLoad = { installed: performance.now(), ready: null, calls: [], stop: false,
  bootedBefore: document.readyState !== "loading" && !document.querySelector(".boot-screen") });
const readyAtInstall = document.readyState === "complete" && !!window.__kelvoranBridge;
const timed = (cmd, quick, message, projectId) => {
  const call = { cmd, quick, projectId, sent: performance.now(), answered: null, ok: null };
  probe.calls.push(call);
  const answer = post(message);
  answer.then(() => { call.answered = performance.now(); call.ok = true; },
              () => { call.answered = performance.now(); call.ok = false; });
  return answer;
};
handler.postMessage = (message) => {
  const call = JSON.parse(message);
  let args = null;
  try { args = call.args === undefined ? null : JSON.parse(call.args); } catch { /* not ours to judge */ }
  return timed(call.cmd, false, message, args && args.projectId);
};
// Held, so the engine keeps these very objects (and the wrapper) for the page's later lookups.
window.__kelvoranHandlers = [window.webkit.messageHandlers, handler];
const quick = [["list_projects", {}], ["get_watch_status", { projectId }]];
let turn = 0;
const start = () => {
  if (probe.ready !== null) return;
  const entry = performance.getEntriesByType("navigation")[0];
  probe.ready = readyAtInstall && entry && entry.loadEventEnd > 0 ? entry.loadEventEnd : performance.now();
  const tick = () => {
    if (probe.stop) return;
    const [cmd, args] = quick[turn++ % quick.length];
    timed(cmd, true, JSON.stringify({ cmd, args: JSON.stringify(args) }));
    setTimeout(tick, 100);
  };
  tick();
  // Spans over 40 ms in which a timer of 5 ms could not run: the page's thread was busy.
  probe.gaps = [];
  let last = performance.now();
  const watch = () => {
    const now = performance.now();
    if (now - last > 40) probe.gaps.push([last - probe.ready, now - last]);
    last = now;
    if (!probe.stop) setTimeout(watch, 5);
  };
  watch();
};
const whenReady = () => (window.__kelvoranBridge ? start() : setTimeout(whenReady, 1));
if (document.readyState === "complete") whenReady(); else window.addEventListener("load", whenReady);
return true;`;

/** One start of the test shell on a copy of `archive`: every call timed from the page being ready. */
async function firstLoad(archive, objects, display) {
  const home = makeHome("first-load-bench");
  try {
    mkdirSync(home.archiveDir, { recursive: true });
    execFileSync("cp", ["-a", "--reflink=auto", `${archive}/.`, home.archiveDir]);
    // The store is only measured here, never written: linked, not copied each run.
    rmSync(join(home.archiveDir, "objects"), { recursive: true, force: true });
    symlinkSync(objects, join(home.archiveDir, "objects"));
    const db = join(home.archiveDir, "kelvoran.db");
    const projects = JSON.parse(execFileSync("sqlite3", ["-json", db, "SELECT id, name FROM projects"], { encoding: "utf8" }));
    const main = projects.find((p) => p.name === "main");
    // The page opens the newest project first: make that the one holding the history.
    execFileSync("sqlite3", [db, `UPDATE projects SET created_at = created_at + 1 WHERE id = '${main.id}'`]);
    const driver = await startDriver(appEnv(home, display));
    try {
      // The shell is launched by the session's creation: the page's readiness is also told from
      // then, so work moved ahead of the page being ready shows as a later page.
      const launched = Date.now();
      const session = await Session.create(driver, { binary: binaries.testShell });
      try {
        await waitFor("the page's bridge", () => session.execute(PROBE, [main.id]).catch(() => false), 60000, 2);
        const loaded = () => session.execute(
          `const p = window.__firstLoad; const names = arguments[0];
           return p.ready !== null && names.every((n) => p.calls.some((c) => !c.quick && c.cmd === n && c.answered !== null));`,
          [PROJECT_LOAD]);
        await waitFor("the page to open its project", loaded, 600000, 250);
        await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));
        const seen = await session.execute(
          `const p = window.__firstLoad; p.stop = true; return { ...p, now: performance.now(), origin: performance.timeOrigin };`);
        seen.readyAfterLaunch = seen.origin + seen.ready - launched;
        const opened = seen.calls.find((c) => !c.quick && c.cmd === "get_timeline");
        if (opened.projectId !== main.id) throw new Error(`the page opened ${opened.projectId}, not the project "main" (${main.id})`);
        return seen;
      } finally {
        await session.close().catch(() => {});
      }
    } finally {
      await driver.stop();
    }
  } finally {
    home.cleanup();
  }
}

/** Each call's wait: from its sending, or from the page being ready when it was sent before. */
function waits(run) {
  return run.calls.map((c) => ({
    ...c,
    wait: (c.answered ?? run.now) - Math.max(c.sent, run.ready),
    pending: c.answered === null,
  }));
}

function summary(label, run) {
  const all = waits(run);
  const longest = all.filter((c) => !NOT_OPENING.has(c.cmd)).reduce((a, b) => (b.wait > a.wait ? b : a));
  const byName = new Map();
  for (const c of all) {
    const key = `${c.quick ? "quick " : ""}${c.cmd}`;
    const entry = byName.get(key) ?? { n: 0, longest: 0, failed: 0, pending: 0 };
    entry.n += 1;
    entry.longest = Math.max(entry.longest, c.wait);
    entry.failed += c.ok === false ? 1 : 0;
    entry.pending += c.pending ? 1 : 0;
    byName.set(key, entry);
  }
  console.log(`  ${label}: ${all.length} calls; the page was ready ${run.readyAfterLaunch.toFixed(0)} ms after the shell ` +
    `was launched; the probe was in place ${(run.installed - run.ready).toFixed(0)} ms after the page was ready` +
    `${run.bootedBefore ? " (the page had ALREADY booted: its first calls are not timed)" : ""}`);
  for (const [key, e] of [...byName].sort((a, b) => b[1].longest - a[1].longest)) {
    console.log(`    ${key}: ${e.n} call${e.n === 1 ? "" : "s"}, longest ${e.longest.toFixed(0)} ms` +
      `${e.failed ? `, ${e.failed} failed` : ""}${e.pending ? `, ${e.pending} unanswered` : ""}` +
      `${NOT_OPENING.has(key) ? " (not in the figure: the archive's folders are not on this machine)" : ""}`);
  }
  if (process.env.KELVORAN_BENCH_CALLS) {
    // Every call in the order sent, its sending and answer from the page being ready.
    for (const c of [...run.calls].sort((a, b) => a.sent - b.sent)) {
      console.log(`      ${(c.sent - run.ready).toFixed(0).padStart(6)} ms  ${c.quick ? "quick " : ""}${c.cmd}` +
        ` answered ${c.answered === null ? "never" : `${(c.answered - run.ready).toFixed(0)} ms`}`);
    }
  }
  if (process.env.KELVORAN_BENCH_CALLS) {
    // The page's own work: while its thread is busy, no answer is taken and no call goes out.
    for (const [at, gap] of run.gaps) console.log(`    the page was busy from ${at.toFixed(0)} ms for ${gap.toFixed(0)} ms`);
  }
  const missing = PROJECT_LOAD.filter((n) => !all.some((c) => !c.quick && c.cmd === n));
  if (missing.length) console.log(`    NOT seen from the page: ${missing.join(", ")}`);
  return longest;
}

async function main() {
  if (!CACHE) throw new Error("KELVORAN_BENCH_CACHE is not set (run bench/window/run)");
  const large = generatedArchive(EVENTS);
  const small = generatedArchive(10000);
  // As many objects as versions (the generator makes three per file, a file per ten events).
  const largeObjects = objectStore(Math.max(100, EVENTS / 10) * 3);
  const smallObjects = objectStore(3000);
  const xvfb = await startXvfb();
  try {
    console.log(`== first_load_bench: the page opening a project of ${EVENTS} events in the real window`);
    const ours = await firstLoad(large, largeObjects, xvfb.display);
    const reference = await firstLoad(small, smallObjects, xvfb.display);
    const worst = summary(`${EVENTS} events`, ours);
    const refWorst = summary("10000 events", reference);
    const name = (c) => `${c.quick ? "a quick " : "the page's "}${c.cmd}`;
    console.log(`figure: longest wait of a call from the page being ready on an archive of ${EVENTS} events ` +
      `(${name(worst)}; the page's calls for opening a project and quick calls every 100 ms for ${SETTLE_MS / 1000} s after): ` +
      `ours ${worst.wait.toFixed(0)} ms, reference ${refWorst.wait.toFixed(0)} ms on 10,000 events (${name(refWorst)}), ` +
      `ratio ${(worst.wait / refWorst.wait).toFixed(2)} (goal ours <= ${GOAL_MS} ms)`);
  } finally {
    await xvfb.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
