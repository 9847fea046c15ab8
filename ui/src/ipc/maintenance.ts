// Answer shapes of retention, garbage collection, the store audit and the memory report.

/** "KEEP_EVERYTHING" or {"KEEP_DAYS": n}, exactly as the engine writes and reads it. */
export type RetentionPolicy = "KEEP_EVERYTHING" | { KEEP_DAYS: number };

export interface RetentionPreview {
  policy: RetentionPolicy;
  cutoff: number | null;
  snapshots_affected: number;
  protected_as_current: number;
  objects_reclaimable: number;
  bytes_reclaimable: number;
  objects_shared_and_kept: number;
  events_removed: number;
}

export interface RetentionResult {
  policy: RetentionPolicy;
  snapshots_released: number;
  objects_deleted: number;
  bytes_freed: number;
}

export interface GarbageCollectionResult {
  objects_deleted: number;
  bytes_freed: number;
  orphans_deleted: number;
  orphans_retained: number;
  ledger_repaired: number;
  failures: string[];
  dry_run: boolean;
}

export interface StoreAudit {
  referenced_objects: number;
  referenced_bytes: number;
  unreferenced_objects: number;
  unreferenced_bytes: number;
  orphaned_files: number;
  orphaned_bytes: number;
  missing_objects: number;
  ledger_drift: number;
}

export interface MemoryReport {
  data_dir: string;
  database_bytes: number;
  logical_bytes: number;
  unique_bytes: number;
  deduplicated_bytes: number;
  object_count: number;
  snapshot_count: number;
  thumbnail_bytes: number;
  diff_bytes: number;
  reclaimable_bytes: number;
  size_metadata_mismatches: number;
  policy: RetentionPolicy;
}
