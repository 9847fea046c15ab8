// The typed command client: one wrapper per engine command the interface calls.
//
// Naming: the wrappers are the command names in camelCase (select_folder -> selectFolder), like
// every other function of the front end; the command name sent to the shell is the engine's
// snake_case name. Argument keys are camelCase, exactly as the engine reads them. An argument
// left undefined is not sent at all (the bridge drops it), so the engine reads it as absent.
//
// A wrapper resolves with the command's JSON answer exactly as the engine wrote it and rejects
// with exactly what the bridge rejected with ({code, message} or the shell's plain text). It never
// catches, retries, times out or caches: callers show failures with errorMessage().
//
// createClient(bridge) builds the wrappers over any bridge (tests give it a fake transport); the
// named exports below are the wrappers over the shell's own bridge.

import { invoke, listen, type Bridge } from "./bridge";
import type {
  GarbageCollectionResult,
  MemoryReport,
  RetentionPolicy,
  RetentionPreview,
  RetentionResult,
  StoreAudit,
} from "./maintenance";
import type {
  CollectionForecast,
  LedgerEntry,
  StorageLedger,
  Withdrawable,
  WithdrawalForecast,
  WithdrawalResult,
} from "./custody";
import type { ContinuityReport } from "./continuity";
import type { MemorySearchReport } from "./memory";
import type { Claim, ProvenanceExplanation } from "./provenance";
import type {
  Completeness,
  ListedPreservation,
  PathSelection,
  PreservationResult,
  PreservationSet,
} from "./preservation";
import type {
  ArtifactView,
  CreatedProject,
  EngineInfo,
  ExportResult,
  FileHistory,
  FileStateAt,
  IndexAudit,
  IndexCatchUpResult,
  IndexRepairResult,
  MaintenanceLogEntry,
  MemoryScope,
  ObjectCheck,
  Millis,
  ProjectEvolution,
  ProjectRecord,
  ProjectRelationships,
  ProjectStats,
  RestoreMode,
  RepairPlan,
  RepairResult,
  RestorePlan,
  RestoreResult,
  ScanSummary,
  SearchQuery,
  SearchResult,
  SnapshotComparison,
  SnapshotPreview,
  StorageStats,
  TimeWindow,
  Timeline,
  VerificationReport,
  VerificationScope,
  WatchStatus,
  HistoryEvent,
} from "./types";

export type ClientBridge = Pick<Bridge, "invoke" | "listen">;

export function createClient(bridge: ClientBridge) {
  const call = <T = unknown>(name: string, args?: Record<string, unknown>) => bridge.invoke<T>(name, args);

  return {
    // Archive core
    /** The chosen folder's path, or null when the chooser was cancelled. */
    selectFolder: () => call<string | null>("select_folder"),
    createProject: (name: string, rootPath: string) => call<CreatedProject>("create_project", { name, rootPath }),
    listProjects: () => call<ProjectRecord[]>("list_projects"),
    deleteProject: (projectId: string) => call<null>("delete_project", { projectId }),
    getProjectStats: (projectId: string) => call<ProjectStats>("get_project_stats", { projectId }),
    getEngineInfo: () => call<EngineInfo>("get_engine_info"),

    // Watching
    startWatching: (projectId: string) => call<WatchStatus>("start_watching", { projectId }),
    stopWatching: (projectId: string) => call<WatchStatus>("stop_watching", { projectId }),
    listWatchStatuses: () => call<WatchStatus[]>("list_watch_statuses"),
    rescanProject: (projectId: string) => call<ScanSummary>("rescan_project", { projectId }),

    // History, replay and restore
    /** Newest first; only events before `before` when it is given. */
    getProjectEvents: (projectId: string, limit: number, before?: Millis) =>
      call<HistoryEvent[]>("get_project_events", { projectId, limit, before }),
    /** Without a window the whole history: neither from nor to is sent. */
    getTimeline: (projectId: string, buckets: number, window?: TimeWindow) =>
      call<Timeline>("get_timeline", { projectId, buckets, from: window?.from, to: window?.to }),
    getEventTimestamps: (projectId: string) => call<Millis[]>("get_event_timestamps", { projectId }),
    getFileHistory: (fileId: string) => call<FileHistory>("get_file_history", { fileId }),
    getProjectStateAt: (projectId: string, timestamp: Millis) =>
      call<FileStateAt[]>("get_project_state_at", { projectId, timestamp }),
    getSnapshotPreview: (snapshotId: string) => call<SnapshotPreview>("get_snapshot_preview", { snapshotId }),
    /** Null when the save chooser was cancelled. */
    exportSnapshot: (snapshotId: string) => call<ExportResult | null>("export_snapshot", { snapshotId }),
    getProjectEvolution: (projectId: string) => call<ProjectEvolution>("get_project_evolution", { projectId }),
    getProjectRelationships: (projectId: string) =>
      call<ProjectRelationships>("get_project_relationships", { projectId }),
    planRestore: (projectId: string, snapshotId: string) =>
      call<RestorePlan>("plan_restore", { projectId, snapshotId }),
    /** The plan goes back exactly as planRestore answered it; copyPath only travels with COPY. */
    applyRestore: (plan: RestorePlan, mode: RestoreMode, copyPath?: string) =>
      call<RestoreResult>("apply_restore", { plan, mode, copyPath: mode === "COPY" ? copyPath : undefined }),
    searchHistory: (query: SearchQuery) => call<SearchResult>("search_history", { query }),

    // Image comparison (before is always the earlier recording)
    compareSnapshots: (beforeSnapshotId: string, afterSnapshotId: string) =>
      call<SnapshotComparison>("compare_snapshots", { beforeSnapshotId, afterSnapshotId }),

    // Archaeology of outside images
    /** The chosen image's path, or null when the chooser was cancelled. */
    selectImage: () => call<string | null>("select_image"),
    /** The chosen folders, empty when the chooser was cancelled. */
    selectSourceFolders: () => call<string[]>("select_source_folders"),
    importArtifact: (path: string, archive = false) => call<ArtifactView>("import_artifact", { path, archive }),
    archiveArtifact: (artifactId: string) => call<unknown>("archive_artifact", { artifactId }),
    getInvestigation: (artifactId: string) => call<unknown>("get_investigation", { artifactId }),
    listArtifacts: (limit?: number) => call<ArtifactView[]>("list_artifacts", { limit }),
    surveySources: (artifactId: string, roots: string[]) => call<unknown>("survey_sources", { artifactId, roots }),
    cancelSurvey: () => call<unknown>("cancel_survey"),

    // Visual memory
    searchMemory: (artifactId: string, scope: MemoryScope) => call<MemorySearchReport>("search_memory", { artifactId, scope }),
    cancelMemoryWork: () => call<unknown>("cancel_memory_work"),
    auditMemoryIndex: () => call<IndexAudit>("audit_memory_index"),
    repairMemoryIndex: (dryRun: boolean) => call<IndexRepairResult>("repair_memory_index", { dryRun }),
    catchUpMemoryIndex: () => call<IndexCatchUpResult>("catch_up_memory_index"),

    // Continuity, provenance and preservation
    traceContinuity: (artifactId: string, scope: MemoryScope) =>
      call<ContinuityReport>("trace_continuity", { artifactId, scope }),
    cancelContinuity: () => call<null>("cancel_continuity"),
    explainClaim: (claim: Claim) => call<ProvenanceExplanation>("explain_claim", { claim }),
    /** A label left undefined or null lets the engine generate one. */
    preserveContinuityPath: (selection: PathSelection, label: string | null | undefined, completeness: Completeness) =>
      call<PreservationResult>("preserve_continuity_path", { selection, label, completeness }),
    preserveContent: (contentHashes: string[], label: string, completeness: Completeness) =>
      call<PreservationResult>("preserve_content", { contentHashes, label, completeness }),
    /** True when a set was withdrawn, false when no set has that id. */
    releasePreservation: (id: string) => call<boolean>("release_preservation", { id }),
    listPreservations: () => call<ListedPreservation[]>("list_preservations"),
    /** The sets that keep one content identity, newest first. */
    preservationsHolding: (contentHash: string) => call<PreservationSet[]>("preservations_holding", { contentHash }),

    // Custody, maintenance and integrity
    verifyObject: (contentHash: string) => call<ObjectCheck>("verify_object", { contentHash }),
    verifyIntegrity: (scope: VerificationScope) => call<VerificationReport>("verify_integrity", { scope }),
    planRepair: (contentHash: string) => call<RepairPlan>("plan_repair", { contentHash }),
    repairObject: (contentHash: string) => call<RepairResult>("repair_object", { contentHash }),
    /** The whole log when no content is named: contentHash is then sent as null. */
    getMaintenanceLog: (contentHash?: string | null) =>
      call<MaintenanceLogEntry[]>("get_maintenance_log", { contentHash: contentHash ?? null }),
    forecastWithdrawal: (target: Withdrawable) => call<WithdrawalForecast>("forecast_withdrawal", { target }),
    withdrawCustody: (target: Withdrawable) => call<WithdrawalResult>("withdraw_custody", { target }),
    buildStorageLedger: () => call<StorageLedger>("build_storage_ledger"),
    inspectContent: (contentHash: string) => call<LedgerEntry>("inspect_content", { contentHash }),
    forecastCollection: () => call<CollectionForecast>("forecast_collection"),
    previewRetention: (policy: RetentionPolicy) => call<RetentionPreview>("preview_retention", { policy }),
    applyRetention: (policy: RetentionPolicy) => call<RetentionResult>("apply_retention", { policy }),
    collectGarbage: (dryRun: boolean) => call<GarbageCollectionResult>("collect_garbage", { dryRun }),
    auditStore: () => call<StoreAudit>("audit_store"),
    getMemoryReport: () => call<MemoryReport>("get_memory_report"),
    getStorageStats: () => call<StorageStats>("get_storage_stats"),
    /** Null when the save chooser was cancelled. */
    exportDiagnostics: () => call<ExportResult | null>("export_diagnostics"),
  };
}

export type IpcClient = ReturnType<typeof createClient>;

/** The wrappers over the shell's bridge. */
export const client: IpcClient = createClient({ invoke, listen });

export const {
  selectFolder,
  createProject,
  listProjects,
  deleteProject,
  getProjectStats,
  getEngineInfo,
  startWatching,
  stopWatching,
  listWatchStatuses,
  rescanProject,
  getProjectEvents,
  getTimeline,
  getEventTimestamps,
  getFileHistory,
  getProjectStateAt,
  getSnapshotPreview,
  exportSnapshot,
  getProjectEvolution,
  getProjectRelationships,
  planRestore,
  applyRestore,
  searchHistory,
  compareSnapshots,
  selectImage,
  selectSourceFolders,
  importArtifact,
  archiveArtifact,
  getInvestigation,
  listArtifacts,
  surveySources,
  cancelSurvey,
  searchMemory,
  cancelMemoryWork,
  auditMemoryIndex,
  repairMemoryIndex,
  catchUpMemoryIndex,
  traceContinuity,
  cancelContinuity,
  explainClaim,
  preserveContinuityPath,
  preserveContent,
  releasePreservation,
  listPreservations,
  preservationsHolding,
  verifyObject,
  verifyIntegrity,
  planRepair,
  repairObject,
  getMaintenanceLog,
  forecastWithdrawal,
  withdrawCustody,
  buildStorageLedger,
  inspectContent,
  forecastCollection,
  previewRetention,
  applyRetention,
  collectGarbage,
  auditStore,
  getMemoryReport,
  getStorageStats,
  exportDiagnostics,
} = client;

