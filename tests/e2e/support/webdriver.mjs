// A small WebDriver client for WebKitWebDriver driving kelvoran-test-shell.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";

import { childrenOf } from "./processes.mjs";

export const WEBDRIVER = "/usr/bin/WebKitWebDriver";

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${status} ${error}: ${message}`);
    this.error = error;
  }
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(method, url, body, timeoutMs = 30000) {
  const response = await fetch(url, {
    method,
    signal: AbortSignal.timeout(timeoutMs),
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  const parsed = text ? JSON.parse(text) : {};
  if (!response.ok) {
    throw new WebDriverError(response.status, parsed.value?.error, parsed.value?.message);
  }
  return parsed.value;
}

/** Starts WebKitWebDriver; the program it launches inherits `env`. */
export async function startDriver(env) {
  const port = await freePort();
  const proc = spawn(WEBDRIVER, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  proc.stdout.on("data", (chunk) => (output += chunk));
  proc.stderr.on("data", (chunk) => (output += chunk));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
    try {
      const status = await request("GET", `${base}/status`);
      if (status.ready) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${output}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    base,
    proc,
    get output() {
      return output;
    },
    /** The programs it started (normally one: the test shell). */
    children: () => childrenOf(proc.pid),
    async stop() {
      for (const child of childrenOf(proc.pid)) {
        try {
          process.kill(child, "SIGKILL");
        } catch {
          // already gone
        }
      }
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const exited = new Promise((resolve) => proc.once("exit", resolve));
      proc.kill("SIGTERM");
      await exited;
    },
  };
}

// Element references from find/findAll are (prefixed) UUID strings; any other string is a CSS selector.
const ELEMENT_REFERENCE = /^(node-)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
    this.url = `${driver.base}/session/${id}`;
  }

  static async create(driver, { binary, args = ["--automation"] }) {
    const value = await request("POST", `${driver.base}/session`, {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(driver, value.sessionId);
  }

  /** Runs a script in the page; its return value comes back. */
  execute(script, args = []) {
    return request("POST", `${this.url}/execute/sync`, { script, args });
  }

  /** Runs a script whose last argument is a callback; the callback's value comes back. */
  executeAsync(script, args = []) {
    return request("POST", `${this.url}/execute/async`, { script, args });
  }

  /**
   * Calls a command through the page's own bridge. Resolves with {ok: true, value} or
   * {ok: false, error}, where error is what the page's promise rejected with.
   */
  invoke(name, args = {}) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       window.__kelvoranBridge.invoke(name, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error }));`,
      [name, args],
    );
  }

  /** Waits until the page's bridge is installed. */
  async waitForPage(ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      try {
        if (await this.execute("return document.readyState === 'complete' && !!window.__kelvoranBridge;")) return;
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
      if (Date.now() > deadline) throw new Error("the page did not load");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** The WebDriver reference of the first element matching a CSS selector (throws when none). */
  async find(selector) {
    const value = await request("POST", `${this.url}/element`, { using: "css selector", value: selector });
    return Object.values(value)[0];
  }

  /** An element reference as it stands, or the first element a selector matches. */
  async element(selectorOrElement) {
    return ELEMENT_REFERENCE.test(selectorOrElement) ? selectorOrElement : this.find(selectorOrElement);
  }

  /** References of every element matching a CSS selector. */
  async findAll(selector) {
    const values = await request("POST", `${this.url}/elements`, { using: "css selector", value: selector });
    return values.map((value) => Object.values(value)[0]);
  }

  /** A real click on the element's centre (the element is scrolled into view first). */
  async click(selectorOrElement) {
    const element = await this.element(selectorOrElement);
    return request("POST", `${this.url}/element/${element}/click`, {});
  }

  /** Types text into a field as key presses (the element is focused first). */
  async type(selectorOrElement, text) {
    const element = await this.element(selectorOrElement);
    return request("POST", `${this.url}/element/${element}/value`, { text });
  }

  /** The element's rendered text. */
  async text(selectorOrElement) {
    const element = await this.element(selectorOrElement);
    return request("GET", `${this.url}/element/${element}/text`);
  }

  /** Resizes the window and waits until the page has about that width. */
  async resizeWindow(width, height) {
    await request("POST", `${this.url}/window/rect`, { width, height });
    const deadline = Date.now() + 20000;
    while (Math.abs((await this.execute("return window.innerWidth;")) - width) >= 40) {
      if (Date.now() > deadline) throw new Error(`the page did not become ${width} px wide`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  /** The element's box in CSS pixels: {x, y, width, height}. */
  async rect(selectorOrElement) {
    const element = await this.element(selectorOrElement);
    return request("GET", `${this.url}/element/${element}/rect`);
  }

  /**
   * Performs input sources' action sequences (W3C actions: "key", "pointer", "wheel" sources),
   * then releases whatever is still pressed.
   */
  async actions(sequences) {
    await request("POST", `${this.url}/actions`, { actions: sequences });
    await request("DELETE", `${this.url}/actions`);
  }

  /** Presses and releases keys in order on whatever has focus; "\uE00C" is Escape and so on. */
  keys(...keys) {
    const steps = keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
    return this.actions([{ type: "key", id: "keyboard", actions: steps }]);
  }

  async screenshot(file) {
    // The page is painted without GL compositing, and then the engine takes a screenshot only at
    // its next paint: an idle page (no animation running) would never answer. A one-pixel dot in
    // the page's own background colour, changed every frame for a few seconds, keeps it painting
    // without changing the picture.
    await this.execute(
      `window.__e2eRepaintUntil = performance.now() + 3000;
       if (!window.__e2eRepaintDot) {
         const dot = window.__e2eRepaintDot = document.createElement("div");
         dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:#050506";
         document.documentElement.appendChild(dot);
       }
       if (!window.__e2eRepainting) {
         window.__e2eRepainting = true;
         const dot = window.__e2eRepaintDot;
         const tick = () => {
           dot.style.opacity = dot.style.opacity === "0.5" ? "0.6" : "0.5";
           if (performance.now() < window.__e2eRepaintUntil) requestAnimationFrame(tick);
           else window.__e2eRepainting = false;
         };
         requestAnimationFrame(tick);
       }`,
    );
    const png = await request("GET", `${this.url}/screenshot`);
    writeFileSync(file, Buffer.from(png, "base64"));
    return file;
  }

  /** Ends the session, which closes the window and so the program. */
  close() {
    return request("DELETE", this.url);
  }
}
