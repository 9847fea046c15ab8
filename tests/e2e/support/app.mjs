// Starting KELVORAN for a test: a private home with its own archive, scripted dialogs, and
// helpers to wait for what the program does.
import { execFile, spawn } from "node:child_process";
import {
  appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run the end-to-end tests through ctest)`);
  return value;
}

export const binaries = {
  get shipped() {
    return required("KELVORAN_BIN");
  },
  get testShell() {
    return required("KELVORAN_TEST_BIN");
  },
  get closeWindow() {
    return required("KELVORAN_CLOSE_WINDOW");
  },
};

/** Where screenshots and other artefacts of a run go. */
export function artefactDir() {
  const dir = process.env.KELVORAN_E2E_OUT || join(tmpdir(), "kelvoran-e2e");
  mkdirSync(dir, { recursive: true });
  return dir;
}

/**
 * A private home: XDG folders (so the archive is <root>/data/com.kelvoran.desktop), the scripted
 * dialog answers and the record of message boxes.
 */
export function makeHome(label = "home") {
  const root = mkdtempSync(join(tmpdir(), `kelvoran-${label}-`));
  for (const dir of ["data", "cache", "config", "runtime"]) mkdirSync(join(root, dir), { mode: 0o700 });
  const home = {
    root,
    archiveDir: join(root, "data", "com.kelvoran.desktop"),
    dialogsFile: join(root, "dialog-answers.jsonl"),
    messagesFile: join(root, "messages.jsonl"),
    mediaFile: join(root, "media.jsonl"),
    /** Queues answers for the next choosers: a path, null (cancel) or an array of paths. */
    answerDialogs(...answers) {
      appendFileSync(home.dialogsFile, answers.map((a) => JSON.stringify(a) + "\n").join(""));
    },
    /** Every message box and chooser the test shell was asked for, in order. */
    messages() {
      if (!existsSync(home.messagesFile)) return [];
      return readFileSync(home.messagesFile, "utf8")
        .split("\n")
        .filter((line) => line.trim())
        .map((line) => JSON.parse(line));
    },
    /** Every answer of the media scheme the page was given, in order (the test shell's record). */
    mediaAnswers() {
      if (!existsSync(home.mediaFile)) return [];
      return readFileSync(home.mediaFile, "utf8")
        .split("\n")
        .filter((line) => line.trim())
        .map((line) => JSON.parse(line));
    },
    /** The text of the archive's log files. */
    log() {
      const logs = join(home.archiveDir, "logs");
      if (!existsSync(logs)) return "";
      return readdirSync(logs)
        .filter((name) => name.startsWith("kelvoran.log"))
        .sort()
        .map((name) => readFileSync(join(logs, name), "utf8"))
        .join("");
    },
    cleanup() {
      // The web process may still be finishing for a moment after the program ended; a folder
      // that cannot be removed is left in the temporary folder rather than failing the test.
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 30, retryDelay: 100 });
      } catch (error) {
        console.warn(`could not remove ${root}: ${error.message}`);
      }
    },
  };
  writeFileSync(home.dialogsFile, "");
  return home;
}

/**
 * A private home whose GTK settings turn animations off ("gtk-enable-animations"), which the page
 * sees as the system asking for reduced motion.
 */
export function reducedMotionHome(label) {
  const home = makeHome(label);
  mkdirSync(join(home.root, "config", "gtk-3.0"), { recursive: true });
  writeFileSync(join(home.root, "config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
  return home;
}

/** The environment KELVORAN runs in for a test (also handed to WebKitWebDriver). */
export function appEnv(home, display, extra = {}) {
  return {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home.root,
    DISPLAY: display,
    XDG_DATA_HOME: join(home.root, "data"),
    XDG_CACHE_HOME: join(home.root, "cache"),
    XDG_CONFIG_HOME: join(home.root, "config"),
    XDG_RUNTIME_DIR: join(home.root, "runtime"),
    GSETTINGS_BACKEND: "memory",
    // Keeps the web process from writing GL shader caches after the program ended.
    MESA_SHADER_CACHE_DISABLE: "true",
    NO_AT_BRIDGE: "1",
    KELVORAN_TEST_DIALOGS: home.dialogsFile,
    KELVORAN_TEST_MESSAGES: home.messagesFile,
    KELVORAN_TEST_MEDIA: home.mediaFile,
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
    ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
    ...extra,
  };
}

/** Starts a program; its output is collected in `output`. */
export function launch(binary, { env, args = [] }) {
  const proc = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const app = {
    proc,
    pid: proc.pid,
    output: "",
    exit: new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal }))),
    get running() {
      return proc.exitCode === null && proc.signalCode === null;
    },
    /** Resolves with {code, signal}; rejects when the program still runs after `ms`. */
    async waitForExit(ms = 20000) {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`still running after ${ms} ms:\n${app.output}`)), ms);
      });
      try {
        return await Promise.race([app.exit, timeout]);
      } finally {
        clearTimeout(timer);
      }
    },
    /** Ends the program if a failed test left it running. */
    async kill() {
      if (!app.running) return;
      proc.kill("SIGKILL");
      await app.exit;
    },
  };
  proc.stdout.on("data", (chunk) => (app.output += chunk));
  proc.stderr.on("data", (chunk) => (app.output += chunk));
  return app;
}

/** Polls `check` until it returns a truthy value, which is returned; fails after `ms`. */
export async function waitFor(what, check, ms = 20000, every = 50) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

/** Closes the program's window as a window manager's close button would. */
export async function closeWindow(pid, display) {
  await waitFor(`a window of process ${pid}`, async () => {
    try {
      await run(binaries.closeWindow, [String(pid)], { env: { ...process.env, DISPLAY: display } });
      return true;
    } catch {
      return false;
    }
  });
}

/** A PNG of the whole screen. */
export async function screenshot(display, name) {
  const file = join(artefactDir(), name);
  const partial = `${file}.${process.pid}.partial.png`;
  await run("import", ["-window", "root", partial], { env: { ...process.env, DISPLAY: display } });
  renameSync(partial, file);
  return file;
}

/** The colour of one pixel of a PNG as [r, g, b]. */
export async function pixel(file, x, y) {
  const at = `p{${x},${y}}`;
  const channel = (c) => `%[fx:round(255*${at}.${c})]`;
  const { stdout } = await run("convert", [file, "-format", `${channel("r")},${channel("g")},${channel("b")}`, "info:"]);
  return stdout.trim().split(",").map(Number);
}

/** The geometry of the program's top-level window: {x, y, width, height}. */
export async function windowGeometry(pid, display) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env });
  const ids = stdout.trim().split("\n").filter(Boolean);
  for (const id of ids) {
    const { stdout: info } = await run("xwininfo", ["-id", id], { env });
    const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
    const geometry = {
      x: number("Absolute upper-left X"),
      y: number("Absolute upper-left Y"),
      width: number("Width"),
      height: number("Height"),
    };
    if (geometry.width > 100) return geometry;
  }
  throw new Error(`no window of process ${pid}`);
}

/** The sizes of the icons the program's window carries (_NET_WM_ICON), e.g. ["32x32", "128x128"]. */
export async function windowIconSizes(pid, display) {
  const env = { ...process.env, DISPLAY: display };
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env });
  for (const id of stdout.trim().split("\n").filter(Boolean)) {
    const { stdout: icon } = await run("xprop", ["-id", id, "-notype", "_NET_WM_ICON"], { env, maxBuffer: 64 << 20 });
    const sizes = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
    if (sizes.length > 0) return sizes;
  }
  return [];
}

/** The commonest colour of a region of a PNG as [r, g, b] (8 bits per channel). */
export async function dominantColour(file, { x, y, width, height }) {
  const { stdout } = await run("convert", [file, "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-depth", "8", "-format", "%c", "histogram:info:-"], { maxBuffer: 64 << 20 });
  let best = { count: -1, rgb: null };
  for (const line of stdout.split("\n")) {
    const match = /^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/.exec(line);
    if (match && Number(match[1]) > best.count) best = { count: Number(match[1]), rgb: match.slice(2, 5).map(Number) };
  }
  return best.rgb;
}

/** The greatest channel value (0..255) in a region of a PNG: above the background once text is drawn. */
export async function brightest(file, { x, y, width, height }) {
  const { stdout } = await run("convert", [file, "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-format", "%[fx:round(255*maxima)]", "info:"]);
  return Number(stdout.trim());
}
