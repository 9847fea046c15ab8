// The usual start of an end-to-end flow: a private home (archive, scripted dialogs), a
// WebDriver session on kelvoran-test-shell, and the page loaded.
import { appEnv, binaries, launch, makeHome, waitFor } from "./app.mjs";
import { Session, startDriver } from "./webdriver.mjs";

/**
 * Starts kelvoran-test-shell under WebDriver. `display` is an Xvfb display; `env` adds
 * variables. Returns {home, driver, session, pid, close()}; close() ends the session (the
 * window closes) and reports the program's exit status.
 */
export async function startKelvoran({ display, label = "e2e", env = {}, home = makeHome(label) }) {
  const driver = await startDriver(appEnv(home, display, env));
  let session;
  try {
    session = await Session.create(driver, { binary: binaries.testShell });
    await session.waitForPage();
  } catch (error) {
    await driver.stop();
    home.cleanup();
    throw new Error(`${error.message}\n${driver.output}`);
  }
  const [pid] = driver.children();
  return {
    home,
    driver,
    session,
    pid,
    /** Ends the session and waits for the program to end; resolves with true when it did. */
    async close({ keepHome = false } = {}) {
      try {
        await session.close();
        await waitFor("the test shell to end", () => !driver.children().includes(pid), 15000);
        return true;
      } finally {
        await driver.stop();
        if (!keepHome) home.cleanup();
      }
    },
  };
}

export { appEnv, binaries, launch, makeHome, waitFor };
