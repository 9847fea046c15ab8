// Small readers of the page for flows: wait for selectors and texts, click buttons by their text.
import { waitFor } from "./app.mjs";

/** Special keys of the WebDriver key source. */
export const KEY = {
  ESCAPE: "\uE00C",
  ENTER: "\uE007",
  SPACE: "\uE00D",
  LEFT: "\uE012",
  RIGHT: "\uE014",
  HOME: "\uE011",
  END: "\uE010",
  SHIFT: "\uE008",
  TAB: "\uE004",
};

/** Waits until a selector matches; resolves with the number of matches. */
export function waitForSelector(session, selector, ms) {
  return waitFor(
    `an element matching ${selector}`,
    () => session.execute("return document.querySelectorAll(arguments[0]).length;", [selector]),
    ms,
  );
}

/** Waits until a selector matches nothing. */
export function waitForGone(session, selector, ms) {
  return waitFor(
    `no element matching ${selector}`,
    () => session.execute("return document.querySelectorAll(arguments[0]).length === 0;", [selector]),
    ms,
  );
}

/** Waits until the page's visible text contains `text`. */
export function waitForText(session, text, ms) {
  return waitFor(
    `the text ${JSON.stringify(text)}`,
    () => session.execute("return document.body.innerText.includes(arguments[0]);", [text]),
    ms,
  );
}

/** The page's visible text. */
export function pageText(session) {
  return session.execute("return document.body.innerText;");
}

/**
 * A real click on the first enabled button (or element with role button) whose text, trimmed, is
 * `label`, optionally inside `within` (a CSS selector). Waits for it to appear.
 */
export async function clickButton(session, label, { within = "body", ms } = {}) {
  const mark = `e2e-${Math.random().toString(36).slice(2)}`;
  await waitFor(
    `a button ${JSON.stringify(label)}`,
    () =>
      session.execute(
        `const [within, label, mark] = arguments;
         const scope = document.querySelector(within);
         if (!scope) return false;
         const found = [...scope.querySelectorAll("button, [role=button]")].find(
           (b) => b.textContent.trim() === label && !b.disabled);
         if (!found) return false;
         found.setAttribute("data-e2e", mark);
         return true;`,
        [within, label, mark],
      ),
    ms,
  );
  await session.click(`[data-e2e="${mark}"]`);
}

/** Resolves once the page has painted what the DOM holds now (two frames and a task). */
export function painted(session) {
  return session.executeAsync(
    `const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)));`,
  );
}

/**
 * From now on records every command the page sends, below its bridge (the arguments parsed);
 * `sentCommands` reads them back. Installing twice keeps the first record.
 */
export function recordSentCommands(session) {
  return session.execute(
    `if (!window.__sent) {
       const handler = window.webkit.messageHandlers.kelvoran;
       const post = handler.postMessage.bind(handler);
       window.__held = [window.webkit.messageHandlers, handler];
       window.__sent = [];
       handler.postMessage = (message) => {
         const call = JSON.parse(message);
         window.__sent.push({ cmd: call.cmd, args: call.args === undefined ? null : JSON.parse(call.args) });
         return post(message);
       };
     }`,
  );
}

/** The calls of `cmd` recorded since `recordSentCommands`, oldest first: {cmd, args}. */
export function sentCommands(session, cmd) {
  return session.execute(`return window.__sent.filter((c) => c.cmd === arguments[0]);`, [cmd]);
}

/**
 * From now on the page's answer to a command named by `holdNextAnswer` is held below its bridge
 * until `releaseAnswer`, so a flow can act while the work is, as the page sees it, still running.
 * The engine runs the call at once; `answerArrived` tells when it has replied. Installing twice
 * keeps the first.
 */
export function holdAnswers(session) {
  return session.execute(
    `if (!window.__answers) {
       const handler = window.webkit.messageHandlers.kelvoran;
       const post = handler.postMessage.bind(handler);
       window.__heldAnswers = [window.webkit.messageHandlers, handler];
       window.__answers = { waiting: {}, held: {} };
       handler.postMessage = (message) => {
         const gate = window.__answers.waiting[JSON.parse(message).cmd];
         const reply = post(message);
         if (!gate) return reply;
         delete window.__answers.waiting[JSON.parse(message).cmd];
         const settle = (finish) => { gate.arrived = true; gate.opened.then(finish); };
         return new Promise((resolve, reject) => reply.then((v) => settle(() => resolve(v)), (e) => settle(() => reject(e))));
       };
     }`,
  );
}

/** Holds the answer to the next call of `cmd` (after `holdAnswers`). */
export function holdNextAnswer(session, cmd) {
  return session.execute(
    `let open; const opened = new Promise((resolve) => (open = resolve));
     window.__answers.waiting[arguments[0]] = window.__answers.held[arguments[0]] = { opened, open, arrived: false };`,
    [cmd],
  );
}

/** Whether the engine has answered the held call of `cmd`. */
export function answerArrived(session, cmd) {
  return session.execute(`return window.__answers.held[arguments[0]]?.arrived === true;`, [cmd]);
}

/** Hands the held answer of `cmd` to the page. */
export function releaseAnswer(session, cmd) {
  return session.execute(`window.__answers.held[arguments[0]].open();`, [cmd]);
}
