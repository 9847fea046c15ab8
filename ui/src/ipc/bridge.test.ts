import { describe, expect, it, vi } from "vitest";
import { createBridge, decodeRejection, envelopeText, type CallEnvelope, type Transport } from "./bridge";

/** A shell stand-in: records every call and answers from a table keyed by command name. */
function fakeShell(answer: (envelope: CallEnvelope) => Promise<unknown>) {
  const calls: CallEnvelope[] = [];
  const transport: Transport = (envelope) => {
    calls.push(envelope);
    return answer(envelope);
  };
  return { calls, bridge: createBridge(() => transport) };
}

const shellError = (envelope: unknown) => Promise.reject(new Error(JSON.stringify(envelope)));

describe("invoke", () => {
  it("sends the name and the arguments and resolves with the parsed JSON result", async () => {
    const { calls, bridge } = fakeShell(() => Promise.resolve('{"version":"0.2.0","portable":false}'));
    await expect(bridge.invoke("get_engine_info")).resolves.toEqual({ version: "0.2.0", portable: false });
    expect(calls).toEqual([{ cmd: "get_engine_info", args: {} }]);
  });

  it.each([
    ["null", null],
    ["[1,2]", [1, 2]],
    ['"text"', "text"],
    ["true", true],
    ["42", 42],
  ])("resolves the result %s unchanged", async (reply, expected) => {
    const { bridge } = fakeShell(() => Promise.resolve(reply));
    await expect(bridge.invoke("x")).resolves.toEqual(expected);
  });

  it("leaves out arguments that are undefined and keeps null ones", async () => {
    const { calls, bridge } = fakeShell(() => Promise.resolve("null"));
    await bridge.invoke("get_timeline", { projectId: "prj_1", buckets: 180, from: undefined, to: null });
    expect(calls[0].args).toEqual({ projectId: "prj_1", buckets: 180, to: null });
    expect("from" in calls[0].args).toBe(false);
  });

  it("rejects with the {code, message} object of a failed command", async () => {
    const { bridge } = fakeShell(() => shellError({ failure: { code: "NOT_FOUND", message: "project prj_1 not found" } }));
    await expect(bridge.invoke("get_project", { projectId: "prj_1" })).rejects.toEqual({
      code: "NOT_FOUND",
      message: "project prj_1 not found",
    });
  });

  it("rejects with the plain text of a refused call", async () => {
    const { bridge } = fakeShell(() => shellError({ text: "Command x_y not found" }));
    await expect(bridge.invoke("x_y")).rejects.toBe("Command x_y not found");
  });

  it("passes any other rejection on as its text", async () => {
    const { bridge } = fakeShell(() => Promise.reject(new Error("TypeError: boom")));
    await expect(bridge.invoke("x")).rejects.toBe("TypeError: boom");
  });

  it("keeps calls independent: replies may settle in any order", async () => {
    const pending = new Map<string, (value: unknown) => void>();
    const { bridge } = fakeShell((envelope) => new Promise((resolve) => pending.set(envelope.cmd, resolve)));
    const first = bridge.invoke("first");
    const second = bridge.invoke("second");
    pending.get("second")!('"b"');
    pending.get("first")!('"a"');
    await expect(Promise.all([first, second])).resolves.toEqual(["a", "b"]);
  });
});

describe("decodeRejection", () => {
  it.each<[unknown, unknown]>([
    [new Error('{"failure":{"code":"INVALID","message":"invalid input: x"}}'), { code: "INVALID", message: "invalid input: x" }],
    ['{"text":"invalid args"}', "invalid args"],
    [new Error('{"failure":{"code":1}}'), '{"failure":{"code":1}}'],
    [new Error("not json"), "not json"],
    [17, "17"],
  ])("decodes %s", (reason, expected) => {
    expect(decodeRejection(reason)).toEqual(expected);
  });
});

describe("listen", () => {
  it("hands each listener the parsed payload of its own event only", async () => {
    const { bridge } = fakeShell(() => Promise.resolve("null"));
    const activity = vi.fn();
    const status = vi.fn();
    await bridge.listen("kelvoran://activity", activity);
    await bridge.listen("kelvoran://watch-status", status);
    bridge.deliverEvent("kelvoran://activity", '{"project_id":"prj_1","events":[]}');
    expect(activity).toHaveBeenCalledWith({ project_id: "prj_1", events: [] });
    expect(status).not.toHaveBeenCalled();
  });

  it("stops delivering after unlisten, without touching other listeners of the event", async () => {
    const { bridge } = fakeShell(() => Promise.resolve("null"));
    const kept = vi.fn();
    const dropped = vi.fn();
    await bridge.listen("e", kept);
    const unlisten = await bridge.listen("e", dropped);
    unlisten();
    unlisten();
    bridge.deliverEvent("e", "1");
    expect(kept).toHaveBeenCalledTimes(1);
    expect(dropped).not.toHaveBeenCalled();
  });

  it("keeps delivering to the others when one handler throws or a payload is not JSON", async () => {
    const { bridge } = fakeShell(() => Promise.resolve("null"));
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    await bridge.listen("e", () => {
      throw new Error("handler bug");
    });
    await bridge.listen("e", after);
    bridge.deliverEvent("e", "{not json");
    bridge.deliverEvent("e", '"ok"');
    expect(after).toHaveBeenCalledTimes(1);
    expect(after).toHaveBeenCalledWith("ok");
    quiet.mockRestore();
  });
});

describe("envelopeText", () => {
  it("writes the call as JSON text with the arguments as JSON text inside it", () => {
    const text = envelopeText({ cmd: "get_project", args: { projectId: "p", lone: "\ud800" } });
    expect(typeof text).toBe("string");
    const envelope = JSON.parse(text as string);
    expect(envelope.cmd).toBe("get_project");
    expect(typeof envelope.args).toBe("string");
    // Lone surrogates stay escaped, so the shell can tell the page what was wrong with them.
    expect(envelope.args).toBe('{"projectId":"p","lone":"\\ud800"}');
  });

  it("marks binary payloads instead of writing their elements", () => {
    const args = new Uint8Array(4) as unknown as CallEnvelope["args"];
    expect(envelopeText({ cmd: "x", args })).toBe('{"cmd":"x","bytes":true}');
  });

  it("gives null for arguments that JSON cannot hold", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(envelopeText({ cmd: "x", args: cyclic })).toBeNull();
    expect(envelopeText({ cmd: "x", args: { n: BigInt(1) } })).toBeNull();
  });
});
