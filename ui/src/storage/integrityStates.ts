// The integrity vocabulary every storage view shows: a glyph, a label, what it means and the
// class of its stamp. A state the interface does not know is shown as UNVERIFIED.

import type { IntegrityState } from "../ipc/types";

export interface IntegrityLook {
  state: string;
  glyph: string;
  label: string;
  meaning: string;
  /** The stamp's style class (integrity.css). */
  stamp: string;
}

const LOOKS: Record<string, IntegrityLook> = {
  VERIFIED: {
    state: "VERIFIED",
    glyph: "✓",
    label: "VERIFIED",
    meaning:
      "The bytes were read in full and their SHA-256 matched this object's identity. That is the only thing that establishes trust here.",
    stamp: "integrity-stamp-verified",
  },
  CORRUPT: {
    state: "CORRUPT",
    glyph: "⚠",
    label: "CORRUPT",
    meaning: "The bytes exist and hash to something else. This object is not what it claims to be.",
    stamp: "integrity-stamp-corrupt",
  },
  MISSING: {
    state: "MISSING",
    glyph: "✕",
    label: "MISSING",
    meaning:
      "KELVORAN knows this object and its bytes are not on disk. The historical record remains; the content is unavailable.",
    stamp: "integrity-stamp-missing",
  },
  UNTRACKED: {
    state: "UNTRACKED",
    glyph: "?",
    label: "UNTRACKED",
    meaning: "Bytes in the store with no object identity behind them.",
    stamp: "integrity-stamp-untracked",
  },
  UNREADABLE: {
    state: "UNREADABLE",
    glyph: "⊗",
    label: "UNREADABLE",
    meaning:
      "The bytes could not be read at all. That is not the same as being wrong, and KELVORAN will not overwrite an object on that basis.",
    stamp: "integrity-stamp-unreadable",
  },
  UNVERIFIED: {
    state: "UNVERIFIED",
    glyph: "·",
    label: "UNVERIFIED",
    meaning: "Nobody has checked this object yet. Not a clean bill of health, an absence of one.",
    stamp: "integrity-stamp-unverified",
  },
};

export function integrityLook(state: IntegrityState | string | null | undefined): IntegrityLook {
  const name = typeof state === "string" ? state : state?.state;
  return (name !== undefined && Object.prototype.hasOwnProperty.call(LOOKS, name) ? LOOKS[name] : undefined) ?? LOOKS.UNVERIFIED;
}

/** "✓ VERIFIED": the glyph, a space and the label. */
export function stampText(state: IntegrityState | string | null | undefined): string {
  const look = integrityLook(state);
  return `${look.glyph} ${look.label}`;
}

/** A count with en-US digit grouping, a space, and the singular or plural form. */
export function countedPhrase(count: number, singular: string, plural: string): string {
  return `${count.toLocaleString("en-US")} ${count === 1 ? singular : plural}`;
}
