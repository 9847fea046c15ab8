// The type tokens in the real engine: each stack loses the face names this machine has no face
// for, keeps the ones it has (here one made available by a font alias in the user's font
// configuration: "Cascadia Mono" set in DejaVu Serif), and text is laid out exactly as with the
// stylesheet's full stacks.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, test } from "node:test";

import { appEnv, makeHome, screenshot } from "./support/app.mjs";
import { startKelvoran } from "./support/kelvoran.mjs";
import { startXvfb } from "./support/xvfb.mjs";

const run = promisify(execFile);
const ALIASED = '"Cascadia Mono"';

let xvfb;
let app;
let home;

before(async () => {
  xvfb = await startXvfb();
  home = makeHome("font-stacks");
  mkdirSync(join(home.root, "config", "fontconfig"), { recursive: true });
  writeFileSync(
    join(home.root, "config", "fontconfig", "fonts.conf"),
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Cascadia Mono</family><prefer><family>DejaVu Serif</family></prefer></alias>
</fontconfig>
`,
  );
  app = await startKelvoran({ display: xvfb.display, label: "font-stacks", home });
});
after(async () => {
  try {
    await app?.close();
  } finally {
    await xvfb?.stop();
  }
});

/** The stacks as the stylesheet declares them and as the page now uses them. */
const stacks = () =>
  app.session.execute(`
    const declared = {};
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.selectorText !== ":root") continue;
        for (const token of ["--mono", "--sans"]) {
          const value = rule.style.getPropertyValue(token).trim();
          if (value) declared[token] = value;
        }
      }
    }
    const used = getComputedStyle(document.documentElement);
    return { declared, used: { "--mono": used.getPropertyValue("--mono").trim(), "--sans": used.getPropertyValue("--sans").trim() } };`);

const families = (stack) => stack.split(",").map((f) => f.trim());

/** The families fontconfig knows by name here (as the web process sees them: the same configuration). */
async function installedFamilies() {
  const { stdout } = await run("fc-list", [":", "family"], { env: appEnv(home, xvfb.display) });
  return new Set(stdout.split("\n").flatMap((line) => line.split(",")).map((f) => f.trim().toLowerCase()).filter(Boolean));
}

test("each stack keeps the faces found here in their order and its generic family, and nothing else", async () => {
  const { declared, used } = await stacks();
  assert.ok(declared["--mono"] && declared["--sans"], "the stylesheet declares both stacks");
  const installed = await installedFamilies();
  for (const token of ["--mono", "--sans"]) {
    const all = families(declared[token]);
    const kept = families(used[token]);
    assert.equal(kept.at(-1), all.at(-1), `${token} ends with its generic family`);
    let at = 0;
    for (const family of kept) {
      at = all.indexOf(family, at);
      assert.ok(at >= 0, `${token}: ${used[token]} is the declared stack in its order, less some names`);
      at += 1;
    }
    // A name left out has no face of that name here (the alias below is not one of those).
    for (const family of all.filter((f) => !kept.includes(f))) {
      assert.ok(!installed.has(family.replace(/["']/g, "").toLowerCase()), `${family} is installed but was left out`);
    }
  }
  assert.ok(families(used["--mono"]).includes(ALIASED), `the aliased face is kept: ${used["--mono"]}`);
  assert.ok(!families(used["--mono"]).includes("ui-monospace"), `a name with no face is left out: ${used["--mono"]}`);
});

test("text is laid out exactly as with the stylesheet's full stacks", async () => {
  const { declared } = await stacks();
  const widths = await app.session.execute(
    `const [declared] = arguments;
     const box = document.createElement("div");
     box.style.cssText = "position:absolute;left:-10000px;top:0;white-space:nowrap";
     document.body.appendChild(box);
     const texts = ["Store 3,000 objects · 12:04:59", "Ärger — “files” … ✓ → ⏵ ½ № 0123456789", "WWWiiilll@@@%%%"];
     const styles = [[9, 400, ""], [10, 400, "tabular-nums"], [10.5, 500, ""], [13, 600, "tabular-nums"], [21, 300, ""]];
     const measure = (family) => {
       const out = [];
       for (const text of texts) for (const [size, weight, numeric] of styles) {
         const span = document.createElement("span");
         span.style.fontFamily = family;
         span.style.fontSize = size + "px";
         span.style.fontWeight = String(weight);
         span.style.fontVariantNumeric = numeric || "normal";
         span.textContent = text;
         box.appendChild(span);
         out.push(span);
       }
       return out;
     };
     const result = {};
     for (const token of ["--mono", "--sans"]) {
       const full = measure(declared[token]);
       const narrowed = measure("var(" + token + ")");
       result[token] = [full.map((s) => s.getBoundingClientRect().width), narrowed.map((s) => s.getBoundingClientRect().width)];
     }
     box.remove();
     return result;`,
    [declared],
  );
  // The same face gives the same width to within the engine's own thousandths of a pixel (its
  // caches of word widths); another face is off by whole pixels on these texts.
  for (const token of ["--mono", "--sans"]) {
    const [full, narrowed] = widths[token];
    full.forEach((width, i) =>
      assert.ok(Math.abs(narrowed[i] - width) < 0.01, `${token}, text ${i}: ${narrowed[i]} px narrowed, ${width} px in full`));
  }
  // The aliased face is a serif one: the monospaced text is in it, as the full stack puts it.
  await screenshot(xvfb.display, "font-stacks.png");
});
