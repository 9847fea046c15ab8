// The storage ledger screen's fixed texts and the arithmetic behind them, kept apart from the
// components so they can be checked without a browser.

import { formatLocalCount, formatLocalInstant } from "../format/format";
import type { Holder, HolderKind, LedgerEntry, LedgerState, WithdrawalOutlook } from "../ipc/custody";

export const LEDGER_TEXTS = {
  heading: "STORAGE LEDGER",
  intro:
    "Every piece of content KELVORAN is storing, and why each one is still here. Nothing on this screen deletes anything until you run a sweep.",
  loading: "Reading the store…",
  notLoaded: "The storage ledger is not loaded.",
  banner: "THIS ACTION CHANGES NOTHING YET",
  previewSweep: "Preview a sweep",
  wouldBecomeFree: "would become free.",
  costHeading: "What reading this cost",
  nothingHolds: "Nothing holds this content.",
  nothingElse: "Nothing else holds this.",
  withdrawThis: "Withdraw this preservation…",
  confirmWithdraw:
    "Withdrawing removes this reason. It deletes nothing, content with no remaining reason becomes collectible at a sweep you run separately.",
  cancel: "Cancel",
  withdrawn: "Preservation withdrawn. Nothing was deleted.",
  readFailed: "Could not read the ledger: ",
} as const;

export interface StateStyle {
  glyph: string;
  label: string;
  meaning: string;
}

export const LEDGER_STATES: Record<LedgerState, StateStyle> = {
  HELD: {
    glyph: "▣",
    label: "HELD",
    meaning: "Something points at this content, so a sweep will not take it. The reasons are listed below.",
  },
  RECLAIMABLE: {
    glyph: "◻",
    label: "RECLAIMABLE",
    meaning: "Nothing points at this content. A sweep may collect it, which is a separate action you have to run.",
  },
  MISSING: {
    glyph: "⊘",
    label: "MISSING",
    meaning:
      "KELVORAN knows this content and its bytes are not on disk. The record is kept rather than quietly dropped, because losing the evidence that something was lost is worse than the loss.",
  },
  UNTRACKED: {
    glyph: "?",
    label: "UNTRACKED",
    meaning:
      "Bytes in the store that KELVORAN has no record of, the residue of a write interrupted partway. A sweep removes them.",
  },
};

/** The order of the groups on the screen. */
export const GROUP_ORDER: LedgerState[] = ["RECLAIMABLE", "UNTRACKED", "MISSING", "HELD"];
export const GROUP_LIMIT = 200;

export const HOLDER_KINDS: Record<HolderKind, { label: string; meaning: string }> = {
  SNAPSHOT: {
    label: "SNAPSHOT",
    meaning: "A version of a watched file whose bytes were kept. Released by a retention policy, not from here.",
  },
  ARCHIVED_ARTIFACT: {
    label: "ARCHIVED ARTIFACT",
    meaning: "An image kept after an investigation. Released by un-archiving it, not from here.",
  },
  PRESERVATION: {
    label: "PRESERVATION",
    meaning: "Content named by a preservation action. You can withdraw this one.",
  },
};
export const HOLDER_KIND_ORDER: HolderKind[] = ["SNAPSHOT", "ARCHIVED_ARTIFACT", "PRESERVATION"];

export const OUTLOOKS: Record<WithdrawalOutlook, StateStyle> = {
  REMAINS_HELD: {
    glyph: "=",
    label: "REMAINS HELD",
    meaning: "Something else holds this. Withdrawing changes nothing for it.",
  },
  BECOMES_EXPOSED: {
    glyph: "!",
    label: "BECOMES EXPOSED",
    meaning:
      "This is the last reason. Withdrawing would leave the content collectible at your next sweep, it does not delete anything.",
  },
  ALREADY_RECLAIMABLE: { glyph: "·", label: "ALREADY RECLAIMABLE", meaning: "Nothing was holding this before either." },
};
export const OUTLOOK_ORDER: WithdrawalOutlook[] = ["BECOMES_EXPOSED", "REMAINS_HELD", "ALREADY_RECLAIMABLE"];

const BINARY_UNITS = ["kB", "MB", "GB", "TB"];

/** "unknown" for none; below 1024 "N B"; then kB to TB by 1024, one decimal below 10. */
export function formatBinarySize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || Number.isNaN(bytes)) return "unknown";
  if (bytes < 1024) return `${bytes} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BINARY_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${BINARY_UNITS[unit]}`;
}

/** The first 12 characters of a content hash. */
export function shortIdentity(hash: string): string {
  return hash.slice(0, 12);
}

/** Grouped in the user's locale. */
export const formatLedgerCount = formatLocalCount;

/** The user's locale: numeric year, short month, numeric day, two-digit hour and minute. */
export const formatLedgerInstant = formatLocalInstant;

function reasons(n: number): string {
  return n === 1 ? "reason" : "reasons";
}

export function reasonCount(n: number): string {
  return `${n} ${reasons(n)}`;
}

export function entryDescription(entry: Pick<LedgerEntry, "state" | "holders">): string {
  const n = entry.holders.length;
  switch (entry.state) {
    case "HELD":
      return `Held by ${n} ${reasons(n)}.`;
    case "RECLAIMABLE":
      return "Nothing holds this. A sweep may collect it.";
    case "MISSING":
      return n === 0
        ? "Known to KELVORAN; its bytes are not on disk."
        : `Known to KELVORAN and named by ${n} ${reasons(n)}, but its bytes are not on disk.`;
    case "UNTRACKED":
      return "Bytes with no record. A sweep removes them.";
  }
}

/** The kind's label, ": ", the holder's label, and " in " with the context when there is one. */
export function holderLine(holder: Holder): string {
  const kind = HOLDER_KINDS[holder.kind]?.label ?? holder.kind;
  const context = holder.context ? ` in ${holder.context}` : "";
  return `${kind}: ${holder.label}${context}`;
}

export function whatIfWithdrawn(label: string): string {
  return `What if “${label}” were withdrawn?`;
}

export function withdrawLabel(label: string): string {
  return `Withdraw “${label}”`;
}

export interface LedgerGroup {
  state: LedgerState;
  total: number;
  shown: LedgerEntry[];
  /** Null when every entry is shown. */
  moreLine: string | null;
}

/** One group per state in screen order, empty ones left out, at most 200 entries shown each. */
export function groupEntries(entries: LedgerEntry[]): LedgerGroup[] {
  const byState = new Map<LedgerState, LedgerEntry[]>();
  for (const entry of entries) {
    const list = byState.get(entry.state);
    if (list) list.push(entry);
    else byState.set(entry.state, [entry]);
  }
  const groups: LedgerGroup[] = [];
  for (const state of GROUP_ORDER) {
    const list = byState.get(state);
    if (!list || list.length === 0) continue;
    const beyond = list.length - GROUP_LIMIT;
    groups.push({
      state,
      total: list.length,
      shown: list.slice(0, GROUP_LIMIT),
      moreLine: beyond > 0 ? `${beyond} more not shown.` : null,
    });
  }
  return groups;
}

/** The holders of one entry by kind, in kind order, kinds without holders left out. */
export function holdersByKind(holders: Holder[]): { kind: HolderKind; holders: Holder[] }[] {
  return HOLDER_KIND_ORDER.map((kind) => ({ kind, holders: holders.filter((h) => h.kind === kind) })).filter(
    (group) => group.holders.length > 0,
  );
}

export function prospectLine(remaining: Holder[]): string {
  return remaining.length === 0 ? LEDGER_TEXTS.nothingElse : remaining.map(holderLine).join("; ");
}
