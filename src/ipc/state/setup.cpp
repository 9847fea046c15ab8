/*
 * Brings the archive from a folder path to a running AppState, or to a message for the user and an
 * exit status. The order carries the guarantees: the folders come first because the lock file lies
 * in one of them, the lock comes before logging and the database, and the page check must pass
 * before repairs are recorded, staging is cleared or the services are built. While that check
 * runs, the first project's history is already being read in the background. Once the lock is
 * held, later failures go through one path that ends by releasing it.
 */
#include "ipc/state/setup.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core/executable_path.hpp"
#include "core/fatal.hpp"
#include "database/connection.hpp"
#include "integrity/repair_account.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/state/full_disk.hpp"
#include "ipc/protocol/media_scheme.hpp"
#include "ipc/state/shell_notifier.hpp"

namespace kelvoran {
namespace {

constexpr const char* kStateTarget = "kelvoran_lib::ipc::state";

// Cuts at the last slash without touching the disk: "/opt/app/kelvoran" gives "/opt/app",
// "/kelvoran" gives "/", and a bare "kelvoran" gives an empty string, which the caller takes as no
// folder.
std::string parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What start-up reads of the history before anything else runs (see warm_first_shown_history).
struct HistoryAhead {
  std::shared_ptr<HistoryCache> history;
  std::shared_ptr<ProjectStatsAhead> stats;
};

// Wires the services in dependency order: the decode budget exists before the registry and the
// index that share it, the registry before the investigator, and both before the continuity
// tracer. Reordering these lines would hand a null pointer to a constructor.
AppStateHandle build_app_state(std::shared_ptr<ShellPort> shell, const EngineSettings& settings, const ArchivePaths& paths,
                               DatabaseHandle db, ObjectStoreHandle store, std::shared_ptr<ThumbnailCache> thumbnails,
                               std::shared_ptr<DifferenceCache> differences, HistoryAhead ahead) {
  const ArchiveHandles handles{db, store};
  auto state = std::make_shared<AppState>();
  state->paths = paths;
  state->settings = settings;
  state->database = db;
  state->store = store;
  state->thumbnails = thumbnails;
  state->differences = differences;
  state->vectors = std::make_shared<VectorThumbnails>(
      paths.thumbnails,
      VectorRenderLimits{settings.vector_renderer_path, settings.vector_render_time, settings.vector_render_memory});
  state->history = std::move(ahead.history);
  state->stats_ahead = std::move(ahead.stats);
  state->decode_budget = make_decode_budget(settings.decode_memory_bytes);
  state->artifacts = std::make_shared<ArtifactRegistry>(paths.data_dir, db, store, thumbnails, kImportMemoryBudgetBytes,
                                                        state->decode_budget);
  state->memory_index =
      std::make_shared<MemoryIndex>(db, store, IndexingWorker::kDefaultCapacity, state->decode_budget);
  state->investigator = std::make_shared<Investigator>(db, store, state->artifacts);
  state->continuity = std::make_shared<ContinuityTracer>(db, state->artifacts, state->investigator, store, handles);
  state->preservation = std::make_shared<PreservationService>(db, store, handles);
  state->custody = std::make_shared<CustodyLedger>(handles);
  state->verifier = std::make_shared<IntegrityVerifier>(handles);
  state->repairer = std::make_shared<IntegrityRepairer>(db, store, handles);
  state->provenance = std::make_shared<ProvenanceExplainer>(db, store, handles);

  auto recorder = std::make_shared<Recorder>(db, store, settings);
  // Recording only queues the hash; the index's own worker decodes and measures it.
  recorder->set_memory_index_hook(
      [index = state->memory_index](const std::string& hash) { index->offer_recorded_content(hash); });
  auto notifier = std::make_shared<ShellNotifier>(shell);
  state->survey_cancel = std::make_shared<std::atomic<bool>>(false);
  state->memory_cancel = std::make_shared<std::atomic<bool>>(false);
  state->continuity_cancel = std::make_shared<std::atomic<bool>>(false);
  // The watchers get the same notifier and recorder that are stored in the state below, so watched
  // changes and commands go through one pair.
  state->watchers = std::make_shared<WatcherManager>(notifier, recorder, settings);
  state->recorder = recorder;
  state->notifier = notifier;
  state->destination_locks = std::make_shared<DestinationLocks>();
  state->root_identities = std::make_shared<ProjectRootIdentities>();
  // Moved only now, because the notifier above needed its own copy of the pointer.
  state->shell = std::move(shell);
  state->runtime = std::make_shared<CommandRuntime>();
  state->media_requests = make_media_request_pool();
  return state;
}

// The page shows first the project list_projects names first (the newest): its history mirror
// is loaded while the database's pages are checked and the window comes up, apart from the
// database lock, so the page's first reads do not wait for a whole load of their own, and its
// figures are counted beside. Reads only: nothing may write before the check's verdict.
HistoryAhead warm_first_shown_history(const DatabaseHandle& db) {
  // The mirror is attached even when no project is found below; the early returns then hand it
  // back without a background load.
  HistoryAhead ahead{HistoryCache::attach(db), nullptr};
  ahead.stats = std::make_shared<ProjectStatsAhead>(db, ahead.history);
  std::string project_id;
  {
    // The block ends the statement and the database lock before the two background reads are
    // started.
    auto lock = lock_database(*db);
    auto stmt = lock.prepare("SELECT id FROM projects ORDER BY created_at DESC LIMIT 1");
    if (!stmt) return ahead;
    auto row = stmt->step();
    if (!row || !*row) return ahead;
    project_id = stmt->column_text(0);
  }
  // Its figures are counted beside the load, which takes longer: the page asks for both at once.
  ahead.stats->start(project_id);
  // This moves the id away, so it has to come after the call that counts the figures.
  ahead.history->warm_in_background(std::move(project_id));
  return ahead;
}

}  // namespace

std::optional<std::string> portable_data_dir_for(const std::string& executable_path) {
  char resolved[PATH_MAX];
  // Links are resolved first, so a program started through a link looks for the marker beside the
  // real executable. If resolving fails, the path is used as given.
  std::string exe = ::realpath(executable_path.c_str(), resolved) ? std::string(resolved) : executable_path;
  const std::string folder = parent_folder(exe);
  if (folder.empty()) return std::nullopt;
  struct stat st {};
  if (::stat((folder + "/kelvoran.portable").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // The root folder is replaced by an empty string so that the result is "/KELVORAN Data" and not
  // "//KELVORAN Data".
  return (folder == "/" ? std::string() : folder) + "/KELVORAN Data";
}

std::optional<std::string> portable_data_dir() {
  const auto executable = running_executable_path();
  if (!executable) return std::nullopt;
  return portable_data_dir_for(*executable);
}

Result<std::string> user_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over as if it were unset, and the home folder is tried
  // next. With "/data" the result is "/data/com.kelvoran.desktop".
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + kApplicationId;
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(io_error_text("could not find the home folder"));
  return std::string(home) + "/.local/share/" + kApplicationId;
}

std::string already_open_message(const std::string& data_dir) {
  return "KELVORAN is already open with this archive, so this copy has not started.\n\nSwitch to the KELVORAN window "
         "that is already open. If you cannot find it, it may still be closing; wait a moment and try again.\n\n"
         "Archive:\n" +
         data_dir;
}

std::string startup_failure_message(const std::string& cause, const std::string& data_dir) {
  return "KELVORAN could not open its archive, so it has not started.\n\n" + cause +
         "\n\nNone of your own folders were touched. The archive is at:\n" + data_dir +
         "\n\nBefore trying anything else, copy that whole folder somewhere safe. The details are in the logs folder "
         "inside it.";
}

// Works on one level only: subfolders, "." and ".." are not regular files and are skipped. Call it
// only while holding the archive lock and before anything stages new objects, since it cannot tell
// a leftover from a file in use.
Result<uint64_t> clear_object_staging(const std::string& staging) {
  DIR* dir = ::opendir(staging.c_str());
  if (!dir) {
    // A missing folder means there is nothing to clear, which is a success.
    if (errno == ENOENT) return 0;
    return fail(io_error_at(staging, errno));
  }
  uint64_t removed = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string path = staging + "/" + entry->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file that cannot be removed is left in place and not counted; the sweep goes on with the
    // next one.
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::expected<RunningArchive, SetupFailure> setup_archive(std::shared_ptr<ShellPort> shell,
                                                          const std::optional<std::string>& portable_dir,
                                                          const EngineSettings& settings) {
  std::string data_dir;
  if (portable_dir) {
    data_dir = *portable_dir;
  } else {
    auto resolved = user_data_dir();
    if (!resolved) {
      // Without a data folder there is no archive to name, so this returns directly instead of
      // using the failure path below, and no message box is shown.
      return std::unexpected(SetupFailure{1, "could not resolve an application data directory: " +
                                                 resolved.error().display()});
    }
    data_dir = *resolved;
  }
  const ArchivePaths paths = ArchivePaths::under(data_dir);

  // Declared before the failure lambda, which captures both by reference and so sees whatever they
  // hold at the time it is called. Until they are filled, resetting them does nothing.
  std::unique_ptr<ArchiveLock> lock;
  std::unique_ptr<LogWriterGuard> log_guard;
  // The failure path: log (once logging runs), flush, show the box, close the lock, return.
  auto failure = [&](const EngineError& raw) {
    // A full disk shows up as an i/o or database error; the user is told what it is.
    const bool disk_error = raw.kind == ErrorKind::Database || raw.kind == ErrorKind::IoAt || raw.kind == ErrorKind::Io;
    // Other kinds of error are passed on unchanged, even when the disk happens to be nearly full.
    const EngineError error = disk_error ? explain_full_disk(raw, available_bytes(data_dir)) : raw;
    const std::string cause = error.display();
    log_error("kelvoran_lib", "KELVORAN could not start", {{"cause", cause}, {"data_dir", data_dir}});
    log_guard.reset();
    shell->show_message(MessageKind::Error, "KELVORAN could not start", startup_failure_message(cause, data_dir));
    // Released after the message call returns, so the archive stays locked until then.
    lock.reset();
    return std::unexpected(SetupFailure{1, cause});
  };

  if (auto created = create_archive_folders(paths); !created) return failure(created.error());

  auto attempt = acquire_archive_lock(data_dir);
  if (!attempt) return failure(attempt.error());
  if (attempt->outcome == LockAttempt::Outcome::HeldByAnother) {
    shell->show_message(MessageKind::Info, "KELVORAN is already open", already_open_message(data_dir));
    // Status 0, because finding the archive already open is an ordinary outcome. This return comes
    // before logging is set up, so the second copy does not open the running one's logs.
    return std::unexpected(SetupFailure{0, "another instance holds the archive"});
  }
  lock = std::move(attempt->lock);

  install_fatal_record(paths.logs);
  auto logging = init_logging(paths.logs);
  if (!logging) return failure(logging.error());
  log_guard = std::move(*logging);

  auto opened = open_database_checking_pages_apart(paths);
  if (!opened) return failure(opened.error());
  // The history is read while the pages are checked; on a bad verdict it is let go (its load
  // stops at its next step) and the start stops before anything is written.
  HistoryAhead ahead = warm_first_shown_history(opened->db);
  if (auto checked = opened->pages.wait(); !checked) {
    // Drops this function's handles to the mirror and the figures before the failure path runs.
    ahead = {};  // its reads end before the failure is logged and the box shown
    return failure(checked.error());
  }
  // The check has passed, so writing to the archive is allowed from here on.
  const DatabaseHandle db = opened->db;

  const std::string staging = paths.objects + "/.tmp";
  if (auto made = create_folder_all(staging); !made) return failure(made.error());
  auto store = std::make_shared<ObjectStore>(paths.objects, staging);
  if (auto made = create_folder_all(paths.thumbnails); !made) return failure(made.error());
  auto thumbnails = std::make_shared<ThumbnailCache>(paths.thumbnails);
  if (auto made = create_folder_all(paths.diffs); !made) return failure(made.error());
  auto differences = std::make_shared<DifferenceCache>(paths.diffs, db, store);

  // Repairs a previous run made visible without writing their log rows are recorded first.
  if (auto accounted = record_pending_repairs(*db, *store); !accounted) {
    log_warn(kStateTarget, "could not record the repairs of a previous run", {{"error", accounted.error().display()}});
  } else if (*accounted > 0) {
    log_info(kStateTarget, "recorded repairs a previous run left unrecorded", {{"count", std::to_string(*accounted)}});
  }
  // Runs under the lock and before the recorder exists, so what lies in staging was left by an
  // earlier run. A failure here, as with the repairs above, is only logged and the start goes on.
  auto cleared = clear_object_staging(staging);
  if (!cleared) {
    log_warn(kStateTarget, "could not clear object staging", {{"error", cleared.error().display()}});
  } else if (*cleared > 0) {
    log_info(kStateTarget, "cleared object staging left by a previous run", {{"count", std::to_string(*cleared)}});
  }

  auto state = build_app_state(std::move(shell), settings, paths, db, store, thumbnails, differences, std::move(ahead));
  // Members are destroyed in reverse order of declaration, so when a RunningArchive ends its state
  // handle goes first, then the log guard, and the lock last.
  return RunningArchive{std::move(lock), std::move(log_guard), std::move(state)};
}

}  // namespace kelvoran
