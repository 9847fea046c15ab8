import { describe, expect, it } from "vitest";
import { createBridge } from "./bridge";
import { errorMessage } from "./errors";
import { createSubscriptions } from "./events";
import { isImageExtension, mediaUrl } from "./media";

describe("errorMessage", () => {
  it.each([
    ["an engine failure shows its message without the code", { code: "INVALID", message: "invalid input: name is empty" }, "invalid input: name is empty"],
    ["an Error shows its message", new Error("the web view went away"), "the web view went away"],
    ["the shell's plain text stays unchanged", "unknown command `frobnicate`", "unknown command `frobnicate`"],
    ["a number becomes its text", 42, "42"],
    ["an object without a code is its text", { message: "only half" }, "[object Object]"],
  ])("%s", (_label, reason, expected) => {
    expect(errorMessage(reason)).toBe(expected);
  });
});

describe("isImageExtension", () => {
  it.each([
    ["JPG", true],
    ["svg", true],
    ["png", true],
    ["jpeg", true],
    ["WebP", true],
    ["gif", true],
    ["bmp", true],
    ["tif", false],
    ["txt", false],
    ["", false],
    [undefined, false],
    [null, false],
  ])("%s -> %s", (extension, expected) => {
    expect(isImageExtension(extension)).toBe(expected);
  });
});

describe("mediaUrl", () => {
  const base = "kelvoran://localhost";
  it.each([
    [base, "trail", `${base}/thumb/trail/snp_1`],
    [base, "card", `${base}/thumb/card/snp_1`],
    [base, "full", `${base}/snapshot/snp_1`],
    ["", "full", "/snapshot/snp_1"],
    ["", "trail", "/thumb/trail/snp_1"],
  ] as const)("base %j variant %s", (mediaBase, variant, expected) => {
    expect(mediaUrl(mediaBase, "snp_1", variant)).toBe(expected);
  });

  it("keeps an odd snapshot id inside its own path segment", () => {
    expect(mediaUrl(base, "../x?y", "full")).toBe(`${base}/snapshot/..%2Fx%3Fy`);
  });
});

describe("event subscriptions", () => {
  const bridge = () => createBridge(() => () => Promise.resolve("null"));

  it.each([
    ["onActivity", "kelvoran://activity"],
    ["onWatchStatus", "kelvoran://watch-status"],
    ["onSurveyProgress", "kelvoran://survey-progress"],
    ["onMemoryProgress", "kelvoran://memory-progress"],
    ["onContinuityProgress", "kelvoran://continuity-progress"],
    ["onVerifyProgress", "kelvoran://verify-progress"],
  ] as const)("%s hands the payload of %s alone, until unsubscribed", async (wrapper, eventName) => {
    const shell = bridge();
    const subscriptions = createSubscriptions(shell);
    const received: unknown[] = [];
    const unsubscribe = await subscriptions[wrapper]((payload: unknown) => received.push(payload));
    shell.deliverEvent(eventName, '{"phase":"TRACING","done":1}');
    shell.deliverEvent("kelvoran://other", "{}");
    unsubscribe();
    shell.deliverEvent(eventName, '{"phase":"late"}');
    expect(received).toEqual([{ phase: "TRACING", done: 1 }]);
  });

  it("rejects when the shell refuses to listen", async () => {
    const subscriptions = createSubscriptions({ listen: () => Promise.reject("listening is not allowed") });
    await expect(subscriptions.onActivity(() => {})).rejects.toBe("listening is not allowed");
  });
});
