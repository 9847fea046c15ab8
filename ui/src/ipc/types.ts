// Shapes of the engine's answers that the interface reads. Field names are the engine's own
// (snake_case). Answers whose shape the interface does not look into here stay `unknown`; the
// views that read them narrow them themselves.

/** Milliseconds since 1970-01-01 UTC. */
export type Millis = number;

export interface EngineFailure {
  code: string;
  message: string;
}

export interface ProjectRecord {
  id: string;
  name: string;
  root_path: string;
  created_at: Millis;
  updated_at: Millis;
  last_scan_at: Millis | null;
}

export type WatchState = "IDLE" | "SCANNING" | "RECORDING" | "ERROR";

export interface WatchStatus {
  project_id: string;
  state: WatchState;
  since: Millis;
  pending_paths: number;
  message: string | null;
}

export interface CreatedProject {
  project: ProjectRecord;
  status: WatchStatus;
}

export interface ProjectStats {
  tracked_files: number;
  active_files: number;
  deleted_files: number;
  snapshot_count: number;
  event_count: number;
  unique_objects: number;
  logical_bytes: number;
  physical_bytes: number;
  first_event_at: Millis | null;
  last_event_at: Millis | null;
}

export interface EngineInfo {
  data_dir: string;
  media_base_url: string;
  hash_algorithm: string;
  stability_window_ms: number;
  delete_settle_ms: number;
  rename_correlation_ms: number;
  max_object_bytes: number;
  schema_version: number;
  version: string;
  portable: boolean;
}

export interface ScanSummary {
  files_seen: number;
  created: number;
  modified: number;
  deleted: number;
  unchanged: number;
  skipped: number;
}

export type EventType = "CREATE" | "MODIFY" | "DELETE" | "RENAME" | "RESTORE";
export type Evidence = "WATCHER" | "SCAN" | "CONTENT_MATCH" | "RESTORE";

export interface HistoryEvent {
  id: string;
  timestamp: Millis;
  event_type: EventType;
  evidence: Evidence;
  path: string;
  previous_path: string | null;
  new_path: string | null;
  size: number | null;
  deduplicated: boolean;
  file_id: string;
  snapshot_id: string | null;
  previous_snapshot_id: string | null;
}

export interface ActivityBatch {
  project_id: string;
  events: HistoryEvent[];
}

export interface TimelineBucket {
  start: Millis;
  end: Millis;
  count: number;
}

export interface TimelineEvent {
  id: string;
  timestamp: Millis;
  event_type: EventType;
  path: string;
  file_id: string;
  snapshot_id: string | null;
  previous_snapshot_id: string | null;
}

export interface Timeline {
  project_id: string;
  start: Millis;
  end: Millis;
  full_start: Millis | null;
  full_end: Millis | null;
  buckets: TimelineBucket[];
  total_events: number;
  truncated: boolean;
  events: TimelineEvent[];
}

/** The part of the history a zoomed timeline shows. */
export interface TimeWindow {
  from: Millis;
  to: Millis;
}

export interface FileSnapshot {
  id: string;
  created_at: Millis;
  captured_at: Millis | null;
  size: number;
  content_hash: string;
  extension: string | null;
  stored: boolean;
  mime_type: string | null;
}

export interface FileHistory {
  file: { project_id: string; current_path: string; original_path: string; [field: string]: unknown };
  snapshots: FileSnapshot[];
  events: HistoryEvent[];
}

export interface FileStateAt {
  file_id: string;
  path: string;
  snapshot_id: string | null;
  extension: string | null;
  stored: boolean;
  size: number;
  content_hash: string;
  snapshot_created_at: Millis;
}

export interface SnapshotPreview {
  kind: "TEXT" | "BINARY" | "UNAVAILABLE";
  text: string | null;
  truncated: boolean;
  content_hash: string;
  size: number;
  mime_type: string | null;
  available: boolean;
}

/** What a write to a destination the user chose answers; null when the chooser was cancelled. */
export interface ExportResult {
  destination: string;
  bytes: number;
}

/** One event on a file's lane, oldest first. */
export interface LaneEvent {
  id: string;
  timestamp: Millis;
  event_type: EventType;
  evidence: Evidence;
  snapshot_id: string | null;
  path: string;
}

/** The figures of one file's whole life. */
export interface FileLaneMetrics {
  snapshot_count: number;
  event_count: number;
  modifications: number;
  renames: number;
  restores: number;
  /** Every path the file has had, in order. */
  aliases: string[];
  first_seen: Millis;
  last_change: Millis;
  lifetime_ms: number;
  logical_bytes: number;
  distinct_versions: number;
  reverted_versions: number;
  deleted_at: Millis | null;
}

export interface FileLane {
  file_id: string;
  current_path: string;
  original_path: string;
  extension: string | null;
  /** "DELETED" for a file that no longer exists. */
  status: string;
  metrics: FileLaneMetrics;
  events: LaneEvent[];
}

export interface ProjectEvolution {
  start: Millis;
  end: Millis;
  lanes: FileLane[];
  total_events: number;
}

export interface Relationship {
  kind: "SAME_IDENTITY" | "IDENTICAL_CONTENT" | "APPEARED_AFTER" | "REOCCUPIED_PATH";
  grade: string;
  from_file_id: string;
  to_file_id: string;
  from_label: string;
  to_label: string;
  at: Millis;
  detail: string;
}

export interface ProjectRelationships {
  relationships: Relationship[];
  truncated: boolean;
}

export type RestoreConflict =
  | "NONE"
  | "TARGET_MISSING"
  | "TARGET_MODIFIED"
  | "PATH_REOCCUPIED"
  | "TARGET_NOT_A_FILE"
  | "CONTENT_UNAVAILABLE";

/** Passed back to apply_restore exactly as plan_restore answered it, further fields included. */
export interface RestorePlan {
  conflict: RestoreConflict;
  detail: string;
  snapshot_created_at: Millis;
  size: number;
  content_hash: string;
  historical_path: string;
  target_path: string;
  current_hash: string | null;
  current_size: number | null;
  target_is_deleted: boolean;
  suggested_copy_path: string;
  [field: string]: unknown;
}

export type RestoreMode = "IN_PLACE" | "COPY" | "FORCE";

export interface RestoreResult {
  mode: RestoreMode;
  written_path: string;
  bytes_written: number;
  verified_hash: string;
}

/** Sent as it stands: its keys are the engine's snake_case ones. */
export interface SearchQuery {
  project_id?: string | null;
  text?: string | null;
  extension?: string | null;
  from?: Millis | null;
  to?: Millis | null;
  event_type?: EventType | null;
  include_deleted?: boolean;
  limit?: number;
}

export interface HistoryMatch {
  file_id: string;
  current_path: string;
  matched_text: string;
  matched_field: string;
  matched_at: Millis | null;
  status: string;
  first_seen: Millis;
  last_change: Millis;
  snapshot_count: number;
}

export interface SearchResult {
  hits: HistoryMatch[];
  truncated: boolean;
}

export type Custody = "ARCHIVED" | "ANALYSED";

export interface ArtifactView {
  id: string;
  display_name: string;
  preview_url: string;
  full_url: string | null;
  source_path: string | null;
  width: number | null;
  height: number | null;
  format: string | null;
  discovered_at: Millis;
  byte_size: number;
  custody: Custody;
}

export type MemoryScope = { kind: "EVERYTHING" } | { kind: "PROJECTS"; projects: string[] };

export interface SurveyProgress {
  phase: "SWEEPING" | "ANALYSING" | "CANCELLED";
  files_seen: number;
  files_fingerprinted: number;
  candidates: number;
  bytes_read: number;
  current: string | null;
}

export interface MemoryProgress {
  phase: string;
  done: number;
  total: number;
  current?: string | null;
}

export interface IndexAudit {
  indexable_total: number;
  indexed_current: number;
  indexed_total: number;
  missing: number;
  orphaned: number;
  stale: number;
  undecodable: number;
  index_version: number;
  summary: string;
}

export interface IndexRepairResult {
  indexed: number;
  orphans_removed: number;
  stale_removed: number;
  unreadable: number;
  undecodable: number;
  cancelled: boolean;
  dry_run: boolean;
  history_removed: number;
  elapsed_ms: number;
}

export interface IndexCatchUpResult {
  examined: number;
  indexed: number;
  unreadable: number;
  undecodable: number;
  cancelled: boolean;
  elapsed_ms: number;
}

/** Arguments built by views from what other answers carried; passed through unread. */
export type JsonObject = Record<string, unknown>;

/** get_storage_stats: the archive as a whole. */
export interface StorageStats {
  data_dir: string;
  database_bytes: number;
  object_count: number;
  object_bytes: number;
}

/** compare_snapshots: two recorded versions measured against each other (before is the earlier). */
export interface MagnitudeBand {
  label: string;
  lower: number;
  upper: number;
}

export interface RegionChange {
  row: number;
  column: number;
  label: string;
  changed_percent: number;
  share_of_frame: number;
  [field: string]: unknown;
}

export interface ImageAnalysis {
  before: { width: number; height: number };
  after: { width: number; height: number };
  dimensions_changed: boolean;
  perceptual_distance: number;
  structural_similarity: string;
  changed_area_percent: number;
  colour_intersection: number;
  colour_verdict: string;
  visual_change_score: number;
  magnitude: string;
  derivation: string;
  regions: RegionChange[];
  [field: string]: unknown;
}

export interface DiffLine {
  kind: string;
  before_line: number | null;
  after_line: number | null;
  text: string;
}

export interface DiffHunk {
  before_start: number;
  after_start: number;
  lines: DiffLine[];
}

export interface TextComparison {
  lines_added: number;
  lines_removed: number;
  lines_replaced: number;
  before_line_count: number;
  after_line_count: number;
  line_count_delta: number;
  hunks: DiffHunk[];
  truncated: boolean;
  identical: boolean;
}

export interface SnapshotComparison {
  before_snapshot_id: string;
  after_snapshot_id: string;
  kind: string;
  image: ImageAnalysis | null;
  text: TextComparison | null;
  before_size: number;
  after_size: number;
  size_delta: number;
  before_recorded_at: Millis;
  after_recorded_at: Millis;
  elapsed_ms: number;
  identical_content: boolean;
  diff_url: string | null;
  bands: MagnitudeBand[];
  unavailable_reason: string | null;
}

// Integrity: what reading a content's bytes showed, and what verification and repair answer.
export type IntegrityStateName = "VERIFIED" | "CORRUPT" | "MISSING" | "UNTRACKED" | "UNREADABLE" | "UNVERIFIED";

export interface IntegrityState {
  state: IntegrityStateName | string;
  bytes?: number;
  expected?: string;
  actual?: string;
  reason?: string;
}

export interface ObjectCheck {
  content_hash: string;
  integrity: IntegrityState;
  recorded_size: number | null;
  checked_at: Millis;
}

export type VerificationScope =
  | { kind: "OBJECT"; content_hash: string }
  | { kind: "HELD" }
  | { kind: "EVERYTHING" };

export interface VerificationReport {
  scope: VerificationScope;
  scope_statement: string;
  results: ObjectCheck[];
  verified: number;
  corrupt: number;
  missing: number;
  unreadable: number;
  accounting: {
    objects_examined: number;
    bytes_hashed: number;
    queries_performed: number;
    filesystem_reads: number;
    elapsed_ms: number;
    cancelled: boolean;
  };
  statement: string;
}

export interface VerifyProgress {
  done: number;
  total: number;
}

export interface RepairCandidate {
  kind: "WATCHED_FILE" | "ANALYSED_ARTIFACT" | string;
  description: string;
  content_hash: string;
  integrity: IntegrityState;
}

export interface RepairPlan {
  content_hash: string;
  damage: IntegrityState;
  candidates: RepairCandidate[];
  chosen: number | null;
  statement: string;
}

export interface RepairResult {
  content_hash: string;
  succeeded: boolean;
  verified_after: IntegrityState;
  source: string | null;
  bytes_written: number;
  at: Millis;
  statement: string;
}

export interface MaintenanceLogEntry {
  id: string;
  kind: "OBJECT_REPAIR";
  content_hash: string;
  problem: string;
  source: string | null;
  verification: string;
  succeeded: boolean;
  at: Millis;
}
