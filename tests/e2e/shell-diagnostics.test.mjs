// The status bar's Diagnostics button: the report goes only where the save chooser says, and the
// notice names its size; a cancelled chooser shows nothing; a chooser answered with the archive's
// own files, a link into the archive or a relative name is refused and the archive keeps every byte.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync, writeFileSync } from "node:fs";
import { join, relative } from "node:path";
import { after, before, test } from "node:test";

import { waitFor } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { clickButton } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb, app;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "diagnostics" });
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const noticeText = () => app.session.execute("return document.querySelector('.status-notice')?.textContent ?? null;");

test("a saved report is announced with its size and holds no path of the archive", async () => {
  const destination = join(app.home.root, "reports", "kelvoran-report.json");
  app.home.answerDialogs(destination);
  await clickButton(app.session, "Diagnostics", { within: ".status-bar" });

  const notice = await waitFor("the saved notice", async () => {
    const text = await noticeText();
    return text?.startsWith("Diagnostic report saved (") ? text : null;
  });
  assert.match(notice, /^Diagnostic report saved \(\d+(\.\d)? (B|KB)\)$/);
  const report = readFileSync(destination, "utf8");
  assert.equal(JSON.parse(report).product, "KELVORAN");
  assert.ok(!report.includes(app.home.root), "the report names no local path");
  const chooser = app.home.messages().at(-1);
  assert.equal(chooser.kind, "choose_save_path");
  assert.equal(chooser.title, "Save a diagnostic report");
});

test("a cancelled chooser writes nothing and shows no notice", async () => {
  await waitFor("the earlier notice to clear", async () => (await noticeText()) === null, 10000);
  app.home.answerDialogs(null);
  const asked = app.home.messages().length;
  await clickButton(app.session, "Diagnostics", { within: ".status-bar" });
  await waitFor("the chooser", () => app.home.messages().length > asked);
  // Give the page a moment in which a wrong notice would appear, then check there is none.
  await app.session.executeAsync("const done = arguments[0]; setTimeout(done, 300);");
  assert.equal(await noticeText(), null);
  assert.ok(!existsSync(join(app.home.root, "reports", "cancelled.json")));
});

/** Every entry below a folder by relative path: a file's SHA-256, a link's target, or "folder". */
function fingerprintTree(folder, into = {}, top = folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    const entry = lstatSync(path);
    const key = relative(top, path);
    if (entry.isSymbolicLink()) into[key] = `link to ${readlinkSync(path)}`;
    else if (entry.isDirectory()) {
      into[key] = "folder";
      fingerprintTree(path, into, top);
    } else if (name.endsWith("-shm")) {
      // The log's shared-memory index is rewritten by every reader that starts or ends a read, so
      // its bytes move while the program runs; a report written over it would change its size and
      // its first bytes, which are SQLite's own header, never text.
      const bytes = readFileSync(path);
      into[key] = `index of ${bytes.length} bytes${bytes.subarray(0, 1).toString() === "{" ? ", a report" : ""}`;
    } else into[key] = createHash("sha256").update(readFileSync(path)).digest("hex");
  }
  return into;
}

/** Every regular file of a folder and its subfolders. */
function filesBelow(folder) {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    const entry = lstatSync(path);
    if (entry.isDirectory()) return filesBelow(path);
    return entry.isFile() ? [path] : [];
  });
}

test("answers inside the archive, through a link to it or relative are refused and the archive keeps its bytes", async () => {
  const { archiveDir } = app.home;
  // A recorded version, so the store holds an object and export_snapshot has something to save.
  const folder = join(app.home.root, "notes");
  mkdirSync(folder);
  writeFileSync(join(folder, "a.txt"), "a recorded note\n");
  const created = await app.session.invoke("create_project", { name: "Notes", rootPath: folder });
  assert.ok(created.ok, JSON.stringify(created.error));
  const projectId = created.value.project.id;
  const snapshotId = await waitFor("the recorded version", async () => {
    const state = await app.session.invoke("get_project_state_at", { projectId, timestamp: Date.now() + 60_000 });
    return state.ok ? state.value.find((f) => f.path === "a.txt")?.snapshot_id : null;
  }, 15000);
  assert.ok((await app.session.invoke("stop_watching", { projectId })).ok);
  // The log is written in order, so once the watcher's last line is there every earlier one is.
  await waitFor("the watcher's last log line", () => app.home.log().includes("watcher stopped"), 15000);

  const link = join(app.home.root, "archive-link");
  symlinkSync(archiveDir, link);
  symlinkSync(join(archiveDir, "objects"), join(app.home.root, "objects-link"));
  const ownFiles = filesBelow(archiveDir);
  for (const name of ["kelvoran.db", "kelvoran.db-wal", "kelvoran.db-shm", "kelvoran.lock"]) {
    assert.ok(ownFiles.includes(join(archiveDir, name)), `${name} is there to be answered`);
  }
  assert.ok(ownFiles.some((file) => file.startsWith(join(archiveDir, "objects") + "/")), "an object is there");
  const refusedInside = [
    ...ownFiles,
    join(archiveDir, "report.json"),
    join(link, "kelvoran.db"),
    join(link, "report.json"),
    // ".." after a link leaves the link's target (path.join would take it away lexically).
    `${app.home.root}/objects-link/../kelvoran.db`,
  ];
  const before = fingerprintTree(archiveDir);

  const inside = "invalid input: that place is inside KELVORAN's own storage; choose a different one";
  const relativeNames = [];
  // Each archive answer is followed by a relative one, so every refusal puts a new text on screen.
  for (const [index, destination] of refusedInside.entries()) {
    const relativeName = `report-${index}.json`;
    relativeNames.push(relativeName);
    for (const [answer, message] of [
      [destination, inside],
      [relativeName, `invalid input: ${relativeName} is not a full path; choose where to save the file`],
    ]) {
      app.home.answerDialogs(answer);
      await clickButton(app.session, "Diagnostics", { within: ".status-bar" });
      await waitFor(`the refusal of ${answer}`, async () => (await noticeText()) === `Could not save the diagnostic report: ${message}`);
      assert.equal(app.home.messages().at(-1).answer, answer);

      app.home.answerDialogs(answer);
      const exported = await app.session.invoke("export_snapshot", { snapshotId });
      assert.deepEqual(exported, { ok: false, error: { code: "INVALID", message } }, answer);
    }
  }

  assert.deepEqual(fingerprintTree(archiveDir), before);
  const workingDirectory = readlinkSync(`/proc/${app.pid}/cwd`);
  for (const name of relativeNames) assert.ok(!existsSync(join(workingDirectory, name)), `${name} was not written`);
});
