import { describe, expect, it } from "vitest";
import type { VerificationReport } from "../ipc/types";
import {
  IDLE,
  attentionItems,
  controlLabel,
  headline,
  progressFraction,
  readingSpeed,
  verificationReducer,
  type VerificationMessage,
  type VerificationState,
} from "./verification";
import { integrityLook, stampText } from "./integrityStates";

function report(fields: Partial<VerificationReport> & { examined?: number; cancelled?: boolean; bytes?: number; ms?: number } = {}): VerificationReport {
  const { examined, cancelled, bytes, ms, ...rest } = fields;
  return {
    scope: { kind: "EVERYTHING" },
    scope_statement: "",
    results: [],
    verified: 0,
    corrupt: 0,
    missing: 0,
    unreadable: 0,
    statement: "",
    ...rest,
    accounting: {
      objects_examined: examined ?? 0,
      bytes_hashed: bytes ?? 0,
      queries_performed: 2,
      filesystem_reads: 0,
      elapsed_ms: ms ?? 0,
      cancelled: cancelled ?? false,
    },
  };
}

function run(...messages: VerificationMessage[]): VerificationState {
  return messages.reduce(verificationReducer, IDLE);
}

describe("verification state", () => {
  it.each<[string, VerificationMessage[], string]>([
    ["a start runs with no total", [{ type: "start" }], "RUNNING"],
    ["progress while idle is ignored", [{ type: "progress", done: 1, total: 2 }], "IDLE"],
    ["a report while idle is ignored", [{ type: "finished", report: report({ verified: 1, examined: 1 }) }], "IDLE"],
    ["cancel makes it cancelling", [{ type: "start" }, { type: "cancel" }], "CANCELLING"],
    ["a second start while active is ignored", [{ type: "start" }, { type: "cancel" }, { type: "start" }], "CANCELLING"],
    ["an empty store", [{ type: "start" }, { type: "finished", report: report() }], "EMPTY"],
    ["all verified", [{ type: "start" }, { type: "finished", report: report({ verified: 3, examined: 3 }) }], "VERIFIED"],
    ["damage", [{ type: "start" }, { type: "finished", report: report({ missing: 1, unreadable: 1, examined: 2 }) }], "DAMAGED"],
    ["unreadable only", [{ type: "start" }, { type: "finished", report: report({ unreadable: 1, examined: 1 }) }], "UNREADABLE"],
    ["cancelled wins over damage", [{ type: "start" }, { type: "finished", report: report({ corrupt: 1, examined: 1, cancelled: true }) }], "CANCELLED"],
    ["a failure while active", [{ type: "start" }, { type: "failed", message: "x" }], "FAILED"],
    ["progress after the report is ignored", [{ type: "start" }, { type: "finished", report: report() }, { type: "progress", done: 5, total: 9 }], "EMPTY"],
  ])("%s", (_label, messages, kind) => {
    expect(run(...messages).kind).toBe(kind);
  });

  it("keeps done and total through a cancel", () => {
    expect(run({ type: "start" }, { type: "progress", done: 10, total: 40 }, { type: "cancel" })).toEqual({ kind: "CANCELLING", done: 10, total: 40 });
  });
});

describe("headlines", () => {
  it.each<[VerificationState, string]>([
    [IDLE, "The whole archive has not been verified in this session."],
    [{ kind: "RUNNING", done: 0, total: null }, "Verifying the whole archive. Counting objects."],
    [{ kind: "RUNNING", done: 1200, total: 20000 }, "Verifying the whole archive. 1,200 of 20,000 objects read."],
    [{ kind: "RUNNING", done: 0, total: 1 }, "Verifying the whole archive. 0 of 1 object read."],
    [{ kind: "CANCELLING", done: 3, total: 9 }, "Stopping after the object being read now."],
    [{ kind: "VERIFIED", report: report({ verified: 1 }) }, "VERIFIED. All 1 object read in full, and every one matched its SHA-256 identity."],
    [{ kind: "DAMAGED", report: report({ corrupt: 1, missing: 2 }) }, "DAMAGE FOUND. 1 object is corrupt, and 2 objects are missing. Each is listed below with what can be done about it."],
    [{ kind: "DAMAGED", report: report({ missing: 1 }) }, "DAMAGE FOUND. 1 object is missing. Each is listed below with what can be done about it."],
    [{ kind: "UNREADABLE", report: report({ unreadable: 2 }) }, "NOT VERIFIED. 2 objects could not be read, so the archive cannot be called verified. Nothing read was found wrong."],
    [{ kind: "CANCELLED", report: report({ examined: 1 }) }, "CANCELLED. 1 object was checked before stopping. Nothing is established about the rest."],
    [{ kind: "EMPTY", report: report() }, "Nothing is stored yet, so there was nothing to verify."],
    [{ kind: "FAILED", message: "database error: locked" }, "The verification could not run: database error: locked"],
  ])("%j", (state, text) => {
    expect(headline(state)).toBe(text);
  });

  it("labels the one control by state", () => {
    expect(controlLabel(IDLE)).toBe("Verify whole archive");
    expect(controlLabel({ kind: "RUNNING", done: 0, total: null })).toBe("Stop");
    expect(controlLabel({ kind: "CANCELLING", done: 0, total: null })).toBe("Stopping");
    expect(controlLabel({ kind: "EMPTY", report: report() })).toBe("Verify again");
  });
});

describe("figures", () => {
  it("measures progress only while active and shows a full bar for nothing to do", () => {
    expect(progressFraction({ kind: "RUNNING", done: 0, total: null })).toBeNull();
    expect(progressFraction({ kind: "RUNNING", done: 0, total: 0 })).toBe(1);
    expect(progressFraction({ kind: "CANCELLING", done: 5, total: 20 })).toBe(0.25);
    expect(progressFraction({ kind: "RUNNING", done: 30, total: 20 })).toBe(1);
    expect(progressFraction(IDLE)).toBeNull();
  });

  it("reads the speed in whole MB/s", () => {
    expect(readingSpeed(report({ bytes: 0, ms: 10 }))).toBeNull();
    expect(readingSpeed(report({ bytes: 10, ms: 0 }))).toBeNull();
    expect(readingSpeed(report({ bytes: 2 * 1_048_576 * 1000, ms: 1000 }))).toBe("2000 MB/s");
    expect(readingSpeed(report({ bytes: 1_048_576 * 3, ms: 2000 }))).toBe("2 MB/s");
  });

  it("lists the objects that need attention in report order", () => {
    const hash = (c: string) => c.repeat(60) + "wxyz";
    const items = attentionItems(
      report({
        results: [
          { content_hash: hash("a"), integrity: { state: "VERIFIED", bytes: 1 }, recorded_size: 1, checked_at: 0 },
          { content_hash: hash("b"), integrity: { state: "MISSING" }, recorded_size: 1, checked_at: 0 },
          { content_hash: hash("c"), integrity: { state: "UNREADABLE", reason: "r" }, recorded_size: 1, checked_at: 0 },
        ],
      }),
    );
    expect(items.map((i) => i.shortHash)).toEqual(["bbbb…wxyz", "cccc…wxyz"]);
  });

  it("shows an unknown state as UNVERIFIED", () => {
    expect(integrityLook({ state: "SOMETHING" }).label).toBe("UNVERIFIED");
    expect(stampText({ state: "CORRUPT" })).toBe("⚠ CORRUPT");
    expect(stampText("toString")).toBe("· UNVERIFIED");
  });
});
