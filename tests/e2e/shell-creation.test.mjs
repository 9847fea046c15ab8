// The application shell in the real window: the first run, choosing a folder through the chooser,
// creating projects, the "+" screen, and forgetting projects again.
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, test } from "node:test";

import { artefactDir } from "./support/app.mjs";
import { startKelvoran, waitFor } from "./support/kelvoran.mjs";
import { KEY, clickButton, pageText, waitForGone, waitForSelector, waitForText } from "./support/page.mjs";
import { startXvfb } from "./support/xvfb.mjs";

let xvfb;
let app;
before(async () => {
  xvfb = await startXvfb();
  app = await startKelvoran({ display: xvfb.display, label: "shell-creation" });
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

const buttonTexts = (within = "body") =>
  app.session.execute(
    `return [...document.querySelectorAll(arguments[0] + " button")].map((b) => b.textContent.trim());`,
    [within],
  );

const switcher = () =>
  app.session.execute(
    `return [...document.querySelectorAll(".project-switcher .project-tab:not(.project-add)")].map((b) => ({
       name: b.textContent, title: b.title, active: b.classList.contains("active") }));`,
  );

/** Resolves once the page has painted what it shows now and run the effects of that render. */
function painted() {
  return app.session.executeAsync(
    `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));`,
  );
}

async function screenshot(name) {
  await painted();
  await app.session.screenshot(join(artefactDir(), name));
}

function watchedFolder(name) {
  const folder = join(app.home.root, name);
  mkdirSync(folder);
  return folder;
}

/** Chooses `folder` through the scripted chooser and creates the project by pressing Enter. */
async function createThroughScreen(folder, name) {
  app.home.answerDialogs(folder);
  await clickButton(app.session, "Add a project", { within: ".creation-screen" });
  await waitForSelector(app.session, ".creation-form");
  if (name !== undefined) {
    await app.session.execute(`const f = document.querySelector("#project-name"); f.value = ""; f.dispatchEvent(new Event("input", { bubbles: true }));`);
    await app.session.type("#project-name", name);
  }
  await app.session.keys(KEY.ENTER);
  await waitForSelector(app.session, ".workspace");
}

describe("first run", () => {
  test("shows the creation screen without a Cancel button", async () => {
    await waitForSelector(app.session, ".creation-screen");
    const text = await pageText(app.session);
    assert.match(text, /Your files\s+have a past\./);
    assert.match(text, /Everything stays on this machine, no account, no server, no network\./);
    assert.deepEqual(await buttonTexts(".creation-screen"), ["Add a project"]);
    assert.deepEqual(await switcher(), [], "no switcher without projects");
    assert.equal(await app.session.execute(`return document.querySelector(".watch-pulse") === null;`), true);
    await screenshot("shell-first-run.png");
  });

  test("a cancelled chooser changes nothing", async () => {
    app.home.answerDialogs(null);
    await clickButton(app.session, "Add a project", { within: ".creation-screen" });
    await waitFor("the chooser to be asked", () => app.home.messages().some((m) => m.kind === "choose_folder"));
    assert.deepEqual(await buttonTexts(".creation-screen"), ["Add a project"]);
  });

  test("a chosen folder shows its path and names the project after it", async () => {
    const folder = watchedFolder("Brand Work");
    app.home.answerDialogs(folder);
    await clickButton(app.session, "Add a project", { within: ".creation-screen" });
    await waitForSelector(app.session, ".creation-form");
    const shown = await app.session.execute(
      `const f = document.querySelector("#project-name");
       return { path: document.querySelector(".creation-path").textContent, title: document.querySelector(".creation-path").title,
                name: f.value, focused: document.activeElement === f, placeholder: f.placeholder, spell: f.spellcheck };`,
    );
    assert.deepEqual(shown, { path: folder, title: folder, name: "Brand Work", focused: true, placeholder: "Brand Identity", spell: false });
    assert.deepEqual(await buttonTexts(".creation-screen"), ["Change", "Create and start watching"]);
  });

  test("an empty name cannot be created; typing e there switches no lens", async () => {
    await app.session.execute(`const f = document.querySelector("#project-name"); f.value = "  "; f.dispatchEvent(new Event("input", { bubbles: true }));`);
    assert.equal(await app.session.execute(`return [...document.querySelectorAll(".creation-screen button")].find((b) => b.textContent === "Create and start watching").disabled;`), true);
    await app.session.type("#project-name", "e Studio e");
    assert.equal(await app.session.execute(`return document.querySelector("#project-name").value;`), "  e Studio e");
    await app.session.keys(KEY.ENTER);
    await waitForSelector(app.session, ".workspace");
    assert.equal(await app.session.execute(`return !!document.querySelector(".workspace-stage.stage-state");`), true, "still the STATE lens");
  });

  test("the created project is first in the switcher, selected, and recording", async () => {
    const [first, ...rest] = await switcher();
    assert.deepEqual(rest, []);
    assert.equal(first.name, "e Studio e", "the name is trimmed");
    assert.equal(first.title, join(app.home.root, "Brand Work"));
    assert.equal(first.active, true);
    await waitFor("the pulse to read Recording", async () =>
      (await app.session.execute(`return document.querySelector(".watch-pulse")?.textContent;`)) === "Recording");
    const created = await app.session.invoke("list_projects");
    assert.equal(created.value[0].name, "e Studio e");
    await screenshot("shell-workspace.png");
  });
});

describe("the + screen", () => {
  test("opens with Cancel and marks + active; Cancel goes back to the workspace", async () => {
    await app.session.click(".project-add");
    await waitForSelector(app.session, ".creation-screen");
    assert.deepEqual(await buttonTexts(".creation-screen"), ["Add a project", "Cancel"]);
    assert.equal(await app.session.execute(`return document.querySelector(".project-add").classList.contains("active");`), true);
    assert.deepEqual((await switcher()).map((p) => p.active), [false], "no project is marked while creating");
    assert.equal(await app.session.execute(`return document.querySelector(".watch-pulse") === null;`), true);
    await screenshot("shell-plus-screen.png");
    await clickButton(app.session, "Cancel", { within: ".creation-screen" });
    await waitForGone(app.session, ".creation-screen");
    assert.deepEqual((await switcher()).map((p) => p.active), [true]);
  });

  test("a second project goes first and is selected; a click on a tab selects it again", async () => {
    await app.session.click(".project-add");
    await waitForSelector(app.session, ".creation-screen");
    const folder = watchedFolder("second");
    await createThroughScreen(folder);
    const projects = await switcher();
    assert.deepEqual(projects.map((p) => [p.name, p.active]), [[basename(folder), true], ["e Studio e", false]]);

    await app.session.click(".project-switcher .project-tab:nth-child(2)");
    await waitFor("the first project to be selected", async () => (await switcher())[1].active);
    await waitFor("its masthead", () => app.session.execute(`return document.querySelector(".masthead-name")?.textContent === "e Studio e";`));
    await painted();
  });
});

describe("forgetting", () => {
  const notice = () => app.session.execute(`return document.querySelector(".status-notice")?.textContent ?? null;`);

  test("asks inline first; cancelling keeps the project", async () => {
    await clickButton(app.session, "Forget", { within: ".masthead" });
    await waitForSelector(app.session, ".masthead .forget-confirm");
    await clickButton(app.session, "Cancel", { within: ".masthead .forget-confirm" });
    await waitForGone(app.session, ".masthead .forget-confirm");
    assert.equal((await switcher()).length, 2);
    const listed = await app.session.invoke("list_projects");
    assert.equal(listed.value.length, 2);
  });

  test("once confirmed, the project leaves the switcher and the next one is selected", async () => {
    const [kept, forgotten] = await switcher();
    assert.equal(forgotten.active, true);
    await clickButton(app.session, "Forget", { within: ".masthead" });
    await clickButton(app.session, "Forget project", { within: ".masthead .forget-confirm" });
    await waitFor("one project left", async () => (await switcher()).length === 1);
    assert.deepEqual((await switcher()).map((p) => [p.name, p.active]), [[kept.name, true]]);
    assert.equal(await notice(), `Forgot "${forgotten.name}". The folder itself was not touched.`);
    assert.ok(existsSync(forgotten.title), "the folder itself is still there");
    const listed = await app.session.invoke("list_projects");
    assert.deepEqual(listed.value.map((p) => p.name), [kept.name]);
  });

  test("forgetting the last project shows the first-run screen without Cancel", async () => {
    await clickButton(app.session, "Forget", { within: ".masthead" });
    await clickButton(app.session, "Forget project", { within: ".masthead .forget-confirm" });
    await waitForSelector(app.session, ".creation-screen");
    assert.deepEqual(await switcher(), []);
    assert.deepEqual(await buttonTexts(".creation-screen"), ["Add a project"]);
    assert.match(await notice(), /^Forgot "second"\. The folder itself was not touched\.$/);
  });
});
