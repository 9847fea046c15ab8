import { describe, expect, it } from "vitest";

import type { ListedMember } from "../ipc/preservation";
import {
  keepLabel,
  memberNote,
  memberStamp,
  PRESERVE_TEXTS,
  preservationSummary,
  quotedRelationLine,
  sourceLine,
  withdrawalWarning,
} from "./preserveVocabulary";

const member = (status: ListedMember["status"], other_holders: number) => ({ status, other_holders });

describe("keeping a route", () => {
  it.each([
    [["s", "a", "b"], [], "Keep all 3 content identities on this route"],
    [["s", "a", "b"], ["b"], "Keep this route, 2 of 3 currently available"],
    [["s", "a", "b"], ["x"], "Keep all 3 content identities on this route"],
    [["a", "b"], ["a", "b"], "Record a decision to keep 2 identities (no bytes available)"],
  ])("route %o with %o unavailable offers %s", (nodes, unavailable, label) => expect(keepLabel(nodes, unavailable)).toBe(label));

  it.each([
    [1, 1, 0, "1 content identity preserved, all currently held."],
    [3, 3, 0, "3 content identities preserved, all currently held."],
    [1, 0, 1, "1 content identity selected. None of the bytes are available, so this records the decision and nothing else."],
    [2, 0, 2, "2 content identities selected. None of the bytes are available, so this records the decision and nothing else."],
    [3, 2, 1, "3 content identities selected. 2 currently held; 1 on the record without content."],
  ])("%d members, %d secured, %d unavailable: %s", (n, secured, unavailable, sentence) =>
    expect(preservationSummary(n, secured, unavailable)).toBe(sentence),
  );
});

describe("a kept preservation", () => {
  it("warns only for secured members held by nothing else", () => {
    expect(withdrawalWarning([member("SECURED", 2), member("RECORDED_BUT_UNAVAILABLE", 0)])).toBeNull();
    expect(withdrawalWarning([member("SECURED", 0), member("SECURED", 1)])).toBe(
      "1 of these identities is held by nothing else. Withdrawing this preservation makes it collectible the next time you run a sweep. Nothing is deleted by withdrawing on its own.",
    );
    expect(withdrawalWarning([member("SECURED", 0), member("SECURED", 0), member("SECURED", 0)])).toBe(
      "3 of these identities are held by nothing else. Withdrawing this preservation makes them collectible the next time you run a sweep. Nothing is deleted by withdrawing on its own.",
    );
  });

  it.each([
    [member("SECURED", 0), "PRESERVED", PRESERVE_TEXTS.heldByNothingElse],
    [member("SECURED", 3), "PRESERVED", null],
    [member("RECORDED_BUT_UNAVAILABLE", 0), "RECORDED, BYTES UNAVAILABLE", PRESERVE_TEXTS.unavailableNote],
  ])("member %o is stamped %s", (m, stamp, note) => {
    expect(memberStamp(m.status)).toBe(stamp);
    expect(memberNote(m)).toBe(note);
  });

  it("says where the choice came from and quotes what was measured then", () => {
    expect(sourceLine({ source_kind: "CONTINUITY_PATH", source_version: 1 })).toBe(
      "Selected from a continuity investigation (algorithm version 1).",
    );
    expect(sourceLine({ source_kind: "MANUAL", source_version: 1 })).toBe("Selected directly.");
    expect(quotedRelationLine({ recorded_grade: "INFERRED", recorded_summary: "a resize, measured." })).toBe(
      "At the time, KELVORAN graded this INFERRED, a resize, measured.",
    );
  });
});
