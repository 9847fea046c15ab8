// Answer shapes of the custody and storage-ledger commands, exactly as the engine writes them.

export type HolderKind = "SNAPSHOT" | "ARCHIVED_ARTIFACT" | "PRESERVATION";

/** One reason stored content stays. */
export interface Holder {
  kind: HolderKind;
  id: string;
  label: string;
  context: string | null;
  at: number;
  /** True only for a preservation. */
  withdrawable: boolean;
}

/** The reference to one holder that the custody commands take. */
export interface Withdrawable {
  kind: HolderKind;
  id: string;
}

export type LedgerState = "HELD" | "RECLAIMABLE" | "MISSING" | "UNTRACKED";

export interface LedgerEntry {
  content_hash: string;
  size: number | null;
  state: LedgerState;
  holders: Holder[];
  bytes_present: boolean;
  integrity: { state: string } & Record<string, unknown>;
}

export interface LedgerAccounting {
  objects_examined: number;
  holders_loaded: number;
  queries_performed: number;
  identities: number;
  bytes_accounted: number;
  elapsed_ms: number;
}

export interface StorageLedger {
  entries: LedgerEntry[];
  held: number;
  reclaimable: number;
  missing: number;
  untracked: number;
  reclaimable_bytes: number;
  held_bytes: number;
  accounting: LedgerAccounting;
}

export interface CollectionForecast {
  held: number;
  reclaimable: number;
  reclaimable_bytes: number;
  untracked: number;
  untracked_bytes: number;
  missing: number;
  statement: string;
}

export type WithdrawalOutlook = "REMAINS_HELD" | "BECOMES_EXPOSED" | "ALREADY_RECLAIMABLE";

export interface WithdrawalProspect {
  content_hash: string;
  size: number | null;
  outlook: WithdrawalOutlook;
  remaining_holders: Holder[];
}

export interface WithdrawalForecast {
  target: Withdrawable;
  label: string;
  prospects: WithdrawalProspect[];
  remains_held: number;
  becomes_exposed: number;
  already_reclaimable: number;
  exposed_bytes: number;
  statement: string;
}

export interface WithdrawalResult {
  target: Withdrawable;
  committed: boolean;
  predicted_exposed: number;
  actually_exposed: number;
  exposed: string[];
  statement: string;
}
