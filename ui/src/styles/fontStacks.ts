// The type tokens narrowed to the faces this machine has.
//
// `--mono` and `--sans` name seven faces each before their generic family, and most machines have
// none of them. The browser engine asks the system's font matcher about every name of a stack
// once for every size, weight and numeric style it lays text out in, and a name the machine does
// not have costs about 2 ms each time: the workspace's first layout alone spent about 300 ms of
// the page's thread on names that could never be used, and every panel opened later paid again
// for its own sizes. So at start-up each name is asked about once, at one size, and the tokens
// are set (inline on the root element, over the stylesheet's values) to the names that were found
// and the generic family that ends each stack. The text is laid out exactly as before: a name the
// engine would reject is never used for any character, and the names kept keep their order, so
// the same faces take the same characters.

/** The tokens whose values are font stacks. */
export const FONT_STACK_TOKENS = ["--mono", "--sans"] as const;

/** The families of a CSS font-family list, each as written (quotes kept), in order. */
export function splitFontFamilies(stack: string): string[] {
  const families: string[] = [];
  let current = "";
  let quote: string | null = null;
  for (const c of stack) {
    if (quote) {
      current += c;
      if (c === quote) quote = null;
    } else if (c === '"' || c === "'") {
      current += c;
      quote = c;
    } else if (c === ",") {
      families.push(current.trim());
      current = "";
    } else {
      current += c;
    }
  }
  families.push(current.trim());
  return families.filter((f) => f.length > 0);
}

/**
 * The stack with the families `available` rejects left out. The last family (the generic one the
 * stack falls back on) always stays; a stack that loses nothing is returned as it was written.
 */
export function narrowFontStack(stack: string, available: (family: string) => boolean): string {
  const families = splitFontFamilies(stack);
  const kept = families.filter((family, i) => i === families.length - 1 || available(family));
  return kept.length === families.length ? stack : kept.join(", ");
}

// Wide and narrow letters, capitals, figures and signs: no two faces share all their advances.
const PROBE_TEXT = "mmmmmmmmmmlliiWWQQ@@%%0123456789";
// The engine's widths of one text in one face can differ by a few thousandths of a pixel with the
// family list around it (its caches of word widths); two faces differ by whole pixels.
const SAME_WIDTH_PX = 0.05;

/**
 * The families of `families` the engine finds a face for, told by the width of a probe text: set
 * before a monospaced and before a serif fallback, a family that is not found leaves both widths
 * those of the fallbacks alone, while a face that is found sets its own widths in both (which
 * cannot equal both fallbacks', as those two differ). One layout for all of them.
 */
export function measureAvailableFamilies(doc: Document, families: readonly string[]): Set<string> {
  const box = doc.createElement("div");
  box.setAttribute("aria-hidden", "true");
  box.style.cssText =
    "position:absolute;left:-10000px;top:0;visibility:hidden;white-space:nowrap;font-size:16px;" +
    "font-weight:400;font-style:normal;letter-spacing:0;font-variant:normal";
  const probe = (fontFamily: string) => {
    const span = doc.createElement("span");
    span.style.fontFamily = fontFamily;
    span.textContent = PROBE_TEXT;
    box.appendChild(span);
    return span;
  };
  const mono = probe("monospace");
  const serif = probe("serif");
  const probes = families.map((family) => [family, probe(`${family}, monospace`), probe(`${family}, serif`)] as const);
  (doc.body ?? doc.documentElement).appendChild(box);
  try {
    const monoWidth = mono.getBoundingClientRect().width;
    const serifWidth = serif.getBoundingClientRect().width;
    const found = new Set<string>();
    for (const [family, beforeMono, beforeSerif] of probes) {
      const differs = (span: HTMLElement, width: number) =>
        Math.abs(span.getBoundingClientRect().width - width) > SAME_WIDTH_PX;
      if (differs(beforeMono, monoWidth) || differs(beforeSerif, serifWidth)) {
        found.add(family);
      }
    }
    return found;
  } finally {
    box.remove();
  }
}

/**
 * Sets each font-stack token, inline on the root element, to its stack narrowed to the families
 * found here. Run once, before the page renders; a token that is not declared is left alone.
 */
export function narrowFontStackTokens(doc: Document, tokens: readonly string[] = FONT_STACK_TOKENS): void {
  const root = doc.documentElement;
  const declared = getComputedStyle(root);
  const stacks = tokens.map((token) => [token, declared.getPropertyValue(token).trim()] as const).filter(([, v]) => v);
  // Each stack's last family stays whatever is found, so it is not asked about.
  const families = [...new Set(stacks.flatMap(([, stack]) => splitFontFamilies(stack).slice(0, -1)))];
  if (families.length === 0) return;
  const found = measureAvailableFamilies(doc, families);
  for (const [token, stack] of stacks) {
    const narrowed = narrowFontStack(stack, (family) => found.has(family));
    if (narrowed !== stack) root.style.setProperty(token, narrowed);
  }
}
