// The shipped program in a real window: start-up, the page, the single-instance lock, closing.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

import {
  appEnv, binaries, brightest, closeWindow, dominantColour, launch, makeHome, pixel, screenshot, waitFor,
  windowGeometry,
  windowIconSizes,
} from "./support/app.mjs";
import { commandOf, descendants } from "./support/processes.mjs";
import { startXvfb } from "./support/xvfb.mjs";

const run = promisify(execFile);
const VOID = [5, 5, 6];

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(async () => {
  await xvfb?.stop();
});

describe("the main window", () => {
  const home = makeHome("window");
  let app;

  before(() => {
    app = launch(binaries.shipped, { env: appEnv(home, xvfb.display) });
  });
  after(async () => {
    try {
      await app.kill();
    } finally {
      home.cleanup();
    }
  });

  test("loads the embedded page, which calls the engine", async () => {
    await waitFor("the page to call the engine", () => home.log().includes("page connected"));
    const log = home.log();
    assert.match(log, /KELVORAN engine starting/);
    assert.match(log, /page loaded/);
  });

  test("carries its icons for the window manager", async () => {
    const sizes = await waitFor("the window's icons", async () => {
      const found = await windowIconSizes(app.pid, xvfb.display);
      return found.length > 0 ? found : null;
    });
    // GDK hands the window manager as many of the carried sizes as fit in one X request.
    assert.ok(sizes.includes("32x32") && sizes.includes("128x128"), `icons: ${sizes.join(", ")}`);
  });

  test("opens at 1320 x 860 and shows the page on the #050506 background", async () => {
    const window = await windowGeometry(app.pid, xvfb.display);
    assert.equal(window.width, 1320);
    assert.equal(window.height, 860);
    // Before the page paints, the whole window is the background colour; then the page draws.
    const shot = await waitFor("the page to paint", async () => {
      const file = await screenshot(xvfb.display, "main-window.png");
      return (await brightest(file, window)) > 128 ? file : null;
    });
    assert.deepEqual(await dominantColour(shot, window), VOID);
    assert.deepEqual(await pixel(shot, 1900, 1060), [0, 0, 0], "the screen outside the window");
  });

  test("cannot be made smaller than 940 x 620", async () => {
    const env = { ...process.env, DISPLAY: xvfb.display };
    const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid)], { env });
    for (const id of stdout.trim().split("\n")) await run("xdotool", ["windowsize", id, "600", "400"], { env });
    const window = await waitFor("the resize to settle", async () => {
      const g = await windowGeometry(app.pid, xvfb.display);
      return g.width !== 1320 ? g : null;
    });
    assert.deepEqual([window.width, window.height], [940, 620]);
  });

  test("a second start on the same archive says it is already open and leaves the lock alone", async () => {
    const lockFile = join(home.archiveDir, "kelvoran.lock");
    const lockText = `This archive is open in KELVORAN (process ${app.pid}). This file is released automatically when that process ends. Do not delete it.\n`;
    assert.equal(readFileSync(lockFile, "utf8"), lockText);

    const second = launch(binaries.testShell, { env: appEnv(home, xvfb.display) });
    const result = await second.waitForExit();
    assert.deepEqual(result, { code: 0, signal: null }, second.output);
    assert.deepEqual(home.messages(), [
      {
        kind: "info",
        title: "KELVORAN is already open",
        text:
          "KELVORAN is already open with this archive, so this copy has not started.\n\nSwitch to the KELVORAN " +
          "window that is already open. If you cannot find it, it may still be closing; wait a moment and try " +
          `again.\n\nArchive:\n${home.archiveDir}`,
      },
    ]);
    assert.equal(readFileSync(lockFile, "utf8"), lockText);
    assert.ok(app.running, "the first instance keeps running");
  });

  test("closing the window ends the program with status 0", async () => {
    await closeWindow(app.pid, xvfb.display);
    assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.output);
  });
});

describe("process lifecycle", () => {
  test("SIGTERM closes the window and ends the program with status 0", async () => {
    const home = makeHome("sigterm");
    const app = launch(binaries.shipped, { env: appEnv(home, xvfb.display) });
    try {
      await waitFor("the page to call the engine", () => home.log().includes("page connected"));
      app.proc.kill("SIGTERM");
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.output);
    } finally {
      await app.kill();
      home.cleanup();
    }
  });

  test("when the page's web process dies, the page is loaded again and reaches the engine", async () => {
    const home = makeHome("crash");
    const app = launch(binaries.shipped, { env: appEnv(home, xvfb.display) });
    const connections = () => home.log().split("page connected").length - 1;
    try {
      await waitFor("the page to call the engine", () => connections() === 1);
      const [web] = descendants(app.pid).filter((pid) => commandOf(pid).split(" ")[0].endsWith("WebKitWebProcess"));
      assert.ok(web, "the program runs a web process");
      process.kill(web, "SIGKILL");
      await waitFor("the reloaded page to call the engine", () => connections() === 2);
      assert.match(home.log(), /the page's web process ended; reloading the page/);
      assert.ok(app.running);
      app.proc.kill("SIGTERM");
      assert.deepEqual(await app.waitForExit(), { code: 0, signal: null }, app.output);
    } finally {
      await app.kill();
      home.cleanup();
    }
  });

  test("an archive that cannot be opened is reported in a box and no window opens", async () => {
    const home = makeHome("unopenable");
    writeFileSync(home.archiveDir, "a file where the archive folder belongs");
    const app = launch(binaries.testShell, { env: appEnv(home, xvfb.display) });
    try {
      assert.deepEqual(await app.waitForExit(), { code: 1, signal: null }, app.output);
      const [box, ...more] = home.messages();
      assert.deepEqual(more, []);
      assert.equal(box.kind, "error");
      assert.equal(box.title, "KELVORAN could not start");
      assert.match(box.text, /^KELVORAN could not open its archive, so it has not started\.\n\ni\/o error on /);
      assert.ok(box.text.endsWith(`The archive is at:\n${home.archiveDir}\n\nBefore trying anything else, copy that whole folder somewhere safe. The details are in the logs folder inside it.`));
    } finally {
      await app.kill();
      home.cleanup();
    }
  });

  test("without a display the program reports that it failed to start and exits 1", async () => {
    const home = makeHome("nodisplay");
    const env = appEnv(home, "");
    delete env.DISPLAY;
    const app = launch(binaries.shipped, { env });
    try {
      assert.deepEqual(await app.waitForExit(), { code: 1, signal: null });
      assert.match(app.output, /^KELVORAN failed to start: .+\n/m);
      assert.equal(home.log(), "", "the archive is not touched");
    } finally {
      await app.kill();
      home.cleanup();
    }
  });
});
