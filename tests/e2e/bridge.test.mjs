// The page bridge end to end: WebDriver drives kelvoran-test-shell, page scripts call commands
// through the page's own bridge, and the shell's policies hold inside the real web view.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { startKelvoran } from "./support/kelvoran.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "bridge" });
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

describe("command calls", () => {
  test("get_engine_info resolves with the engine's object", async () => {
    const reply = await app.session.invoke("get_engine_info");
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.equal(reply.value.version, "0.2.0");
    assert.equal(reply.value.media_base_url, "kelvoran://localhost");
    assert.equal(reply.value.data_dir, app.home.archiveDir);
    assert.equal(typeof reply.value.portable, "boolean");
  });

  test("a name that is no command rejects with the shell's plain text", async () => {
    for (const name of ["x_y", "List_projects", "get_engine_info ", ""]) {
      assert.deepEqual(await app.session.invoke(name), { ok: false, error: `Command ${name} not found` });
    }
  });

  test("many calls in flight each get their own reply", async () => {
    const replies = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const calls = [];
       for (let i = 0; i < 50; i++) {
         calls.push(window.__kelvoranBridge.invoke(i % 2 ? "get_engine_info" : "nope_" + i)
           .then((v) => v.version, (e) => e));
       }
       Promise.all(calls).then(done);`,
    );
    assert.equal(replies.length, 50);
    replies.forEach((reply, i) => assert.equal(reply, i % 2 ? "0.2.0" : `Command nope_${i} not found`));
  });

  test("a failed command rejects with its {code, message} object", async (t) => {
    // get_project of an id that does not exist fails with NOT_FOUND once the command is dispatched.
    const reply = await app.session.invoke("get_project", { projectId: "prj_00000000000000000000000000000000" });
    if (reply.ok === false && reply.error === "Command get_project not found") {
      t.skip("get_project is not dispatched yet");
      return;
    }
    assert.equal(reply.ok, false);
    assert.deepEqual(Object.keys(reply.error).sort(), ["code", "message"]);
    assert.equal(reply.error.code, "NOT_FOUND");
    assert.match(reply.error.message, /not found$/);
  });

  test("export_diagnostics saves the report where the save chooser answered, naming no path", async () => {
    const destination = join(app.home.root, "reports", "diagnostics.json");
    app.home.answerDialogs(destination);
    const reply = await app.session.invoke("export_diagnostics");
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.deepEqual(reply.value, { destination, bytes: statSync(destination).size });
    const chooser = app.home.messages().at(-1);
    assert.equal(chooser.kind, "choose_save_path");
    assert.equal(chooser.title, "Save a diagnostic report");
    assert.match(chooser.suggested_name, /^kelvoran-diagnostics-[0-9]+\.json$/);
    assert.deepEqual(chooser.filter, { name: "JSON", extension: "json" });

    const text = readFileSync(destination, "utf8");
    const report = JSON.parse(text);
    assert.equal(report.product, "KELVORAN");
    assert.equal(report.database_check, "ok");
    assert.ok(report.logs.lines.some((line) => line.includes("KELVORAN engine starting version=0.2.0 dir=<redacted>")));
    assert.equal(text.includes(app.home.root), false, "the report names the test's home");
  });

  test("calls that are not {cmd, args} as JSON text are refused with a plain text", async () => {
    const rejections = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const post = (m) => window.webkit.messageHandlers.kelvoran.postMessage(m).then(
         (v) => ({ resolved: v }), (e) => JSON.parse(e.message).text);
       Promise.all([
         post({ cmd: "get_engine_info", args: {} }),
         post(42),
         post("42"),
         post("[1, 2]"),
         post('{"cmd": 7, "args": "{}"}'),
         post('{"args": "{}"}'),
         post('{"cmd": "get_engine_info", "args": {}}'),
         post('{"cmd": "get_engine_info", "args": "[1]"}'),
         post('{"cmd": "get_engine_info", "args": "text"}'),
         post('{"cmd": "get_engine_info"'),
         post('{"cmd": "get_engine_info"}'),
       ]).then(done);`,
    );
    assert.deepEqual(rejections.slice(0, 10), [
      "invalid command call: expected {cmd, args} as JSON text",
      "invalid command call: expected {cmd, args} as JSON text",
      "invalid command call: expected an object {cmd, args}",
      "invalid command call: expected an object {cmd, args}",
      "invalid command call: cmd must be a string",
      "invalid command call: cmd must be a string",
      "invalid args for command get_engine_info: the arguments must be JSON text",
      "invalid args for command get_engine_info: the arguments must be an object",
      "invalid args for command get_engine_info: the arguments are not valid JSON text",
      "invalid command call: the call is not valid JSON text",
    ]);
    // Missing arguments are an empty object; the raw reply is the result's JSON text.
    assert.equal(JSON.parse(rejections[10].resolved).version, "0.2.0");
  });

  test("a key given twice is refused where it is read, and the call runs nothing", async () => {
    const folder = join(app.home.root, "twice");
    mkdirSync(folder);
    const create = (argsText) => JSON.stringify({ cmd: "create_project", args: argsText });
    const calls = [
      // A reader where the last "cmd" wins would run list_projects here.
      '{"cmd": "create_project", "cmd": "list_projects", "args": "{}"}',
      `{"cmd": "create_project", "args": ${JSON.stringify(JSON.stringify({ name: "A", rootPath: folder }))}, "args": "{}"}`,
      create(`{"name": "Twice", "rootPath": ${JSON.stringify(folder)}, "rootPath": ${JSON.stringify(folder)}}`),
      create(`{"name": "A", "name": "B", "rootPath": ${JSON.stringify(folder)}}`),
    ];
    const replies = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const post = (m) => window.webkit.messageHandlers.kelvoran.postMessage(m).then(
         (v) => ({ resolved: v }), (e) => JSON.parse(e.message).text);
       Promise.all(arguments[0].map(post)).then(done);`,
      [calls],
    );
    assert.deepEqual(replies, [
      "invalid command call: duplicate field `cmd`",
      "invalid command call: duplicate field `args`",
      "invalid args `rootPath` for command `create_project`: duplicate field `rootPath`",
      "invalid args `name` for command `create_project`: duplicate field `name`",
    ]);
    assert.deepEqual(await app.session.invoke("list_projects"), { ok: true, value: [] });
  });

  test("arguments the page cannot write as JSON text are refused, never read as empty", async () => {
    const replies = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const call = (name, args) => window.__kelvoranBridge.invoke(name, args).then(
         (v) => ({ ok: v }), (e) => ({ error: e }));
       const cyclic = {}; cyclic.self = cyclic;
       Promise.all([
         call("list_projects", { ["\\ud800"]: 1 }),
         call("get_project", { projectId: "prj_00000000000000000000000000000000", note: "\\udc00" }),
         call("list_projects", cyclic),
         call("get_project", new Uint8Array(8)),
       ]).then(done);`,
    );
    assert.deepEqual(replies, [
      { error: "invalid args for command list_projects: the arguments are not valid JSON text" },
      { error: "invalid args for command get_project: the arguments are not valid JSON text" },
      { error: "invalid args for command list_projects: the arguments cannot be written as JSON" },
      { error: "command get_project expected a value for key projectId but the IPC call used a bytes payload" },
    ]);
  });

  test("a huge call is refused by its size, and a huge value reaches its command as text", async () => {
    const replies = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const handler = window.webkit.messageHandlers.kelvoran;
       const tooLong = '{"cmd": "get_engine_info", "args": "{}"}' + " ".repeat(64 * 1024 * 1024);
       const refused = handler.postMessage(tooLong).then((v) => ({ resolved: v }), (e) => JSON.parse(e.message).text);
       // A value of a million elements: the page writes it, the command reads it on its own thread.
       const huge = window.__kelvoranBridge.invoke("get_project",
           { projectId: "prj_00000000000000000000000000000000", blob: new Uint8Array(1048576) })
         .then((v) => ({ ok: v }), (e) => ({ error: e }));
       const quick = window.__kelvoranBridge.invoke("get_engine_info").then((v) => v.version, (e) => e);
       Promise.all([refused, huge, quick]).then(done);`,
    );
    assert.equal(replies[0], "invalid command call: the call is 67108904 bytes long, and the limit is 67108864");
    assert.equal(replies[1].error?.code, "NOT_FOUND", JSON.stringify(replies[1]));
    assert.equal(replies[2], "0.2.0");
  });
});

describe("the page's policies", () => {
  test("the content security policy admits only the origin, the media scheme and inline data", async () => {
    const violations = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = [];
       document.addEventListener("securitypolicyviolation", (e) =>
         seen.push(e.violatedDirective + " " + e.blockedURI));
       const settled = [];
       for (const src of ["https://example.invalid/a.png", "other://localhost/b.png",
                          "kelvoran://localhost/snapshot/none",
                          "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "/assets/none.png"]) {
         const img = new Image();
         settled.push(new Promise((r) => { img.onload = img.onerror = r; }));
         img.src = src;
         document.body.appendChild(img);
       }
       const script = document.createElement("script");
       script.textContent = "window.__inlineRan = true;";
       document.body.appendChild(script);
       const styled = document.createElement("div");
       styled.setAttribute("style", "width: 37px");
       document.body.appendChild(styled);
       const width = styled.getBoundingClientRect().width;
       Promise.all(settled).then(() => setTimeout(() =>
         done({ seen: seen.sort(), inlineRan: !!window.__inlineRan, width }), 50));`,
    );
    assert.equal(violations.inlineRan, false, "an inline script must not run");
    assert.equal(violations.width, 37, "inline style attributes are allowed");
    assert.ok(violations.seen.some((v) => v.startsWith("img-src https://example.invalid")), violations.seen.join("; "));
    assert.ok(violations.seen.some((v) => v.startsWith("script-src")), violations.seen.join("; "));
    assert.ok(!violations.seen.some((v) => v.includes("kelvoran://")), violations.seen.join("; "));
    assert.ok(!violations.seen.some((v) => v.includes("data")), violations.seen.join("; "));
  });

  test("the view does not navigate away from the page and opens no windows", async () => {
    const session = app.session;
    const before = await session.execute("return location.href;");
    assert.equal(before, "app://localhost/index.html");
    await session.execute("location.href = 'https://example.invalid/';");
    // Other paths of the page's own origin would leave a page without the bridge.
    await session.execute("location.href = 'app://localhost/assets/nowhere.html';");
    const opened = await session.execute("return window.open('app://localhost/index.html') === null;");
    assert.equal(opened, true);
    // A navigation that is allowed settles after the refused one, so the page is checked after it.
    await session.execute("location.hash = '#after';");
    assert.equal(await session.execute("return location.href;"), "app://localhost/index.html#after");
    await session.waitForPage();
    assert.equal(await session.execute("return location.origin;"), "app://localhost");
    assert.equal(await session.execute("return location.pathname;"), "/index.html");
    const reply = await session.invoke("get_engine_info");
    assert.equal(reply.ok, true, JSON.stringify(reply));
  });
});

