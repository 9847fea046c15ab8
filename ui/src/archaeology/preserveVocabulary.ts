// The fixed texts and counts of keeping a continuity route and of the preservations that already
// hold its content.
import type { ListedMember, MemberStatus, PreservationSet, PreservedRelation } from "../ipc/preservation";

export const PRESERVE_TEXTS = {
  stamp: "▣ KEPT BY YOU",
  meaning:
    "You asked KELVORAN to hold on to this content. That is a fact about your decision, it says nothing about where the content came from.",
  unavailableNote:
    "The decision is on the record; the content is not available. If it is ever recorded again, this preservation protects it from that moment.",
  heldByNothingElse: "Held by nothing else.",
  evidenceCaveat:
    "Quoted as it stood when you chose. KELVORAN has not re-checked these relationships, and a later version may measure them differently, that would not change what you decided, or when.",
  noEvidence:
    "No measurement was on record for these pairs when you chose, so there is nothing to quote. The decision stands regardless.",
  quotedStamp: "⋮ AS MEASURED THEN",
  keepCaveat:
    "Keeping content is a decision about storage. It does not change what KELVORAN measured about these images, and it does not make the route above any more certain than its grade says.",
  requireComplete: "Only if every image on this route is still available",
  keeping: "Keeping…",
  withdrawn:
    "Preservation withdrawn. Nothing was deleted, content with no remaining reason becomes collectible at your next sweep.",
};

/** The keep button: n the route's nodes, a those of them not among the unavailable evidence. */
export function keepLabel(nodes: string[], unavailable: Iterable<string>): string {
  const gone = new Set(unavailable);
  const n = nodes.length;
  const a = nodes.filter((hash) => !gone.has(hash)).length;
  if (a === n) return `Keep all ${n} content identities on this route`;
  if (a === 0) return `Record a decision to keep ${n} identities (no bytes available)`;
  return `Keep this route, ${a} of ${n} currently available`;
}

/** The summary of a preservation result or listed entry. */
export function preservationSummary(memberCount: number, secured: number, unavailable: number): string {
  const identity = memberCount === 1 ? "identity" : "identities";
  if (unavailable === 0) return `${memberCount} content ${identity} preserved, all currently held.`;
  if (secured === 0) {
    return `${memberCount} content ${identity} selected. None of the bytes are available, so this records the decision and nothing else.`;
  }
  return `${memberCount} content identities selected. ${secured} currently held; ${unavailable} on the record without content.`;
}

/** What withdrawing would expose: null when every secured member is held by something else too. */
export function withdrawalWarning(members: Pick<ListedMember, "status" | "other_holders">[]): string | null {
  const k = members.filter((m) => m.status === "SECURED" && m.other_holders === 0).length;
  if (k === 0) return null;
  const held = k === 1 ? "identities is" : "identities are";
  const it = k === 1 ? "it" : "them";
  return `${k} of these ${held} held by nothing else. Withdrawing this preservation makes ${it} collectible the next time you run a sweep. Nothing is deleted by withdrawing on its own.`;
}

export function memberStamp(status: MemberStatus): string {
  return status === "SECURED" ? "PRESERVED" : "RECORDED, BYTES UNAVAILABLE";
}

/** The note after a member line, when one applies. */
export function memberNote(member: Pick<ListedMember, "status" | "other_holders">): string | null {
  if (member.status !== "SECURED") return PRESERVE_TEXTS.unavailableNote;
  return member.other_holders === 0 ? PRESERVE_TEXTS.heldByNothingElse : null;
}

export function sourceLine(set: Pick<PreservationSet, "source_kind" | "source_version">): string {
  return set.source_kind === "CONTINUITY_PATH"
    ? `Selected from a continuity investigation (algorithm version ${set.source_version}).`
    : "Selected directly.";
}

export function quotedRelationLine(relation: Pick<PreservedRelation, "recorded_grade" | "recorded_summary">): string {
  return `At the time, KELVORAN graded this ${relation.recorded_grade}, ${relation.recorded_summary}`;
}
