#pragma once
// The process-wide state every command receives.
#include <atomic>
#include <memory>

#include "analysis/ingest/recorder.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/investigator.hpp"
#include "continuity/continuity_tracer.hpp"
#include "core/archive_paths.hpp"
#include "core/engine_settings.hpp"
#include "core/shell_port.hpp"
#include "database/database.hpp"
#include "integrity/integrity_repairer.hpp"
#include "integrity/integrity_verifier.hpp"
#include "maintenance/custody_ledger.hpp"
#include "memory/memory_index.hpp"
#include "preservation/preservation_service.hpp"
#include "provenance/provenance_explainer.hpp"
#include "replay/difference_cache.hpp"
#include "replay/history_cache.hpp"
#include "replay/project_stats_ahead.hpp"
#include "replay/thumbnail_cache.hpp"
#include "replay/vector_thumbnails.hpp"
#include "restore/destination_locks.hpp"
#include "restore/project_root_identity.hpp"
#include "store/object_store.hpp"
#include "core/interface_notifier.hpp"
#include "watcher/watcher_manager.hpp"

namespace kelvoran {

class CommandRuntime;
class TaskQueue;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  ArchivePaths paths;
  EngineSettings settings;
  DatabaseHandle database;
  ObjectStoreHandle store;
  std::shared_ptr<ThumbnailCache> thumbnails;
  std::shared_ptr<DifferenceCache> differences;
  // Vector versions drawn by the renderer program, and what each drawing came to in this run.
  std::shared_ptr<VectorThumbnails> vectors;
  // The in-memory mirror of the history the interface reads on every playhead move.
  std::shared_ptr<HistoryCache> history;
  // The figures of the project the page shows first, counted from start-up (with history).
  std::shared_ptr<ProjectStatsAhead> stats_ahead;
  // Decoded pixels held at once by every pool that decodes (survey, catch-up, comparisons,
  // imports, the indexing worker): settings.decode_memory_bytes.
  std::shared_ptr<ByteBudget> decode_budget;
  std::shared_ptr<ArtifactRegistry> artifacts;
  std::shared_ptr<MemoryIndex> memory_index;
  std::shared_ptr<Investigator> investigator;
  std::shared_ptr<ContinuityTracer> continuity;
  std::shared_ptr<PreservationService> preservation;
  std::shared_ptr<CustodyLedger> custody;
  std::shared_ptr<IntegrityVerifier> verifier;
  std::shared_ptr<IntegrityRepairer> repairer;
  std::shared_ptr<ProvenanceExplainer> provenance;
  CancelFlag survey_cancel;
  CancelFlag memory_cancel;
  CancelFlag continuity_cancel;
  std::shared_ptr<WatcherManager> watchers;
  // The two recording events to the page; watchers and commands that record both use it.
  std::shared_ptr<InterfaceNotifier> notifier;
  std::shared_ptr<Recorder> recorder;
  // Restores and exports take a destination's lock before writing beside it.
  std::shared_ptr<DestinationLocks> destination_locks;
  // The folder each project's root path named when it was made or its watching started.
  std::shared_ptr<ProjectRootIdentities> root_identities;

  // The window around the engine (choosers, message boxes, events) and where commands run.
  std::shared_ptr<ShellPort> shell;
  std::shared_ptr<CommandRuntime> runtime;
  // Serves "kelvoran" media requests: a few threads, a cap on concurrent decodes.
  std::shared_ptr<TaskQueue> media_requests;
};

using AppStateHandle = std::shared_ptr<AppState>;

}  // namespace kelvoran
