import { describe, expect, test } from "vitest";
import { afterCatchUp, answerIsCurrent, type SearchRun, startRun, stopRun } from "./memorySearchRun";

const shown = (artifactId: string, mounted = true) => ({ artifactId, mounted });

describe("after the catch-up", () => {
  test.each([
    ["nothing happened meanwhile", false, shown("a"), "SEARCH"],
    ["Stop was pressed", true, shown("a"), "STOPPED"],
    ["the lens closed", false, shown("a", false), "DROP"],
    ["the lens closed after a Stop", true, shown("a", false), "DROP"],
    ["another artifact was chosen", false, shown("b"), "DROP"],
    ["another artifact was chosen after a Stop", true, shown("b"), "DROP"],
  ])("%s", (_what, stop, now, expected) => {
    const run = startRun("a");
    if (stop) stopRun(run);
    expect(afterCatchUp(run, now)).toBe(expected);
    expect(run.stage).toBe(expected === "SEARCH" ? "SEARCHING" : "CATCHING_UP");
  });
});

test("a Stop during the search itself is left to the engine's flag", () => {
  const run = startRun("a");
  expect(afterCatchUp(run, shown("a"))).toBe("SEARCH");
  stopRun(run);
  expect(run.stopped).toBe(false);
  stopRun(null);
});

test.each<[string, SearchRun, { artifactId: string; mounted: boolean }, boolean]>([
  ["the same artifact", startRun("a"), shown("a"), true],
  ["another artifact", startRun("a"), shown("b"), false],
  ["a closed lens", startRun("a"), shown("a", false), false],
])("an answer when the lens shows %s", (_what, run, now, kept) => {
  expect(answerIsCurrent(run, now)).toBe(kept);
});
