#include "watcher/watch_loop.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "analysis/ingest/activity_batch.hpp"
#include "analysis/ingest/read_ahead.hpp"
#include "analysis/ingest/reconciliation.hpp"
#include "analysis/ingest/recording_batch.hpp"
#include "analysis/ingest/scan_summary.hpp"
#include "core/clock.hpp"
#include "core/project_key.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"
#include "database/records.hpp"
#include "logging/logger.hpp"
#include "analysis/ingest/ignore_rules.hpp"
#include "watcher/project_keys.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTarget = "kelvoran_lib::watcher::manager";
constexpr std::chrono::nanoseconds kLongestWait = 250ms;
constexpr std::chrono::nanoseconds kShortestWait = 20ms;

void append(Events& into, Events&& more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_folder_entry(const std::string& path, unsigned char d_type) {
  if (d_type == DT_DIR) return true;
  if (d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_entry(const std::string& path, unsigned char d_type) {
  if (d_type == DT_REG) return true;
  if (d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The keys of every regular file below `folder` (links not followed; ignored folders and names
// skipped; unreadable entries passed over), without duplicates.
std::vector<std::string> keys_below(const std::string& root, const std::string& folder) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    DIR* dir = ::opendir(current.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = current + "/" + std::string(name);
      if (is_folder_entry(path, entry->d_type)) {
        if (!is_ignored_directory(name)) pending.push_back(path);
        continue;
      }
      if (is_ignored_file_name(name) || !is_regular_entry(path, entry->d_type)) continue;
      if (auto key = project_key_for_path(root, path); key && seen.insert(*key).second) keys.push_back(*key);
    }
    ::closedir(dir);
  }
  return keys;
}

// A path that changed, or arrived: a file is held back until it settles; a folder has every
// file below it held back, so a folder that appears with content has that content recorded.
void debounce_arrival(const WatcherContext& context, const std::string& path, WatchLoopState& state,
                      MonotonicInstant now) {
  if (is_folder(path)) {
    const auto folder_key = relative_key(context.root, path);
    // Nothing below an ignored folder is ever recorded; do not walk it.
    if (!folder_key || is_ignored(*folder_key + "/")) return;
    for (const std::string& key : keys_below(context.root, path)) {
      state.debouncer.change(key, path_fingerprint(context.root, key), now);
    }
    return;
  }
  if (auto key = project_key_for_path(context.root, path)) {
    state.debouncer.change(*key, path_fingerprint(context.root, *key), now);
  }
}

std::string absolute_path(const WatcherContext& context, const std::string& key) {
  return context.root + "/" + key;
}

// Keys are text: a file whose name (or a folder's above it) is not UTF-8 is held back like any
// other, so it is reported once per settled change rather than once per event, and then reported
// instead of recorded. The user learns of it from the watch status as well as the log. An ERROR
// status keeps its message: it says why the last scan failed, until a scan succeeds.
constexpr char kUnreadableName[] = "skipping a file whose name is not valid UTF-8";

void report_unreadable_name(const WatcherContext& context, const std::string& key) {
  const std::string shown = utf8_lossy(key);
  log_warn(kTarget, kUnreadableName, {{"project", context.project_id}, {"path", shown}});
  const WatchState state = context.status->copy().state;
  if (state != WatchState::Error) set_watch_status(context, state, std::string(kUnreadableName) + ": " + shown);
}

void log_record_failure(const WatcherContext& context, const EngineError& error) {
  log_error(kTarget, "could not record change", {{"project", context.project_id}, {"error", error.display()}});
}

// Records one settled path and publishes what it produced; a new version joins the batch, and
// whatever the batch has written by now is published first, so activity keeps its order.
void record_settled(const WatcherContext& context, const std::string& key, RecordingBatch& batch,
                    std::optional<AheadRead> ahead) {
  auto events = record_change(*context.recorder, context.project(), key, false, &batch, ahead ? &*ahead : nullptr);
  publish_activity(context, batch.take_ready());
  if (!events) return log_record_failure(context, events.error());
  publish_activity(context, *events);
}

// Writes what the settle step batched (its bytes made durable together, its rows in one
// transaction) and publishes it.
void flush_settled(const WatcherContext& context, RecordingBatch& batch) {
  if (auto flushed = batch.flush(); !flushed) log_record_failure(context, flushed.error());
  publish_activity(context, batch.take_ready());
}

// The paths that settled, in the order they were found due; removals are handed on at once.
std::vector<std::string> settled_keys(const WatcherContext& context, WatchLoopState& state, MonotonicInstant now) {
  std::vector<std::string> settled;
  for (const std::string& key : state.debouncer.due(now)) {
    if (context.stopping()) break;
    uint32_t resets = 0;
    const SettleOutcome outcome = state.debouncer.settle(key, path_fingerprint(context.root, key), now, &resets);
    if (outcome == SettleOutcome::Gone) {
      if (auto removed = handle_removal(*context.recorder, context, key); !removed) {
        log_record_failure(context, removed.error());
      }
    } else if (outcome == SettleOutcome::Settled) {
      if (!is_valid_utf8(key)) {
        report_unreadable_name(context, key);
        continue;
      }
      if (resets > 0) {
        log_event(LogLevel::Debug, kTarget, "path settled after repeated writes",
                  {{"path", key}, {"resets", std::to_string(resets)}});
      }
      settled.push_back(key);
    }
  }
  return settled;
}

// A burst of settled files is read a little ahead of its recording, on a few threads, so the
// recording thread mostly waits for the database rather than for the files.
void settle_due_entries(const WatcherContext& context, WatchLoopState& state) {
  const std::vector<std::string> settled = settled_keys(context, state, MonotonicClock::now());
  std::vector<std::string> paths;
  paths.reserve(settled.size());
  for (const std::string& key : settled) paths.push_back(resolve_relative_path(context.root, key).value_or(""));
  ReadAhead ahead(*context.recorder, std::move(paths));
  RecordingBatch batch(*context.recorder);
  for (size_t i = 0; i < settled.size(); ++i) {
    // A stop does not wait for a long backlog: what is still held back is found by the next scan.
    if (context.stopping()) break;
    record_settled(context, settled[i], batch, ahead.take(i));
  }
  flush_settled(context, batch);
}

void expire_rename_halves(const WatcherContext& context, WatchLoopState& state) {
  const MonotonicInstant now = MonotonicClock::now();
  ExpiredHalves expired = state.pairing.expire(now);
  // A source without partner left the project; a destination without partner arrived from
  // outside it.
  for (const std::string& key : expired.sources) {
    if (path_fingerprint(context.root, key)) {
      state.debouncer.probe(key, now);  // something is there again: wait and see
      continue;
    }
    // Gone already: queue the departure now rather than after another probe, so that the same
    // content settling elsewhere in the project (a folder created and filled in one go settles
    // 0.9 s after it appeared) still finds it and is recorded as the move it is.
    state.debouncer.erase(key);
    if (auto removed = handle_removal(*context.recorder, context, key); !removed) {
      log_record_failure(context, removed.error());
    }
  }
  for (const std::string& key : expired.destinations) {
    debounce_arrival(context, absolute_path(context, key), state, now);
  }
}

void write_due_departures(const WatcherContext& context) {
  auto events = write_departures(*context.recorder, context.project());
  if (!events) {
    log_error(kTarget, "could not write pending deletions",
              {{"project", context.project_id}, {"error", events.error().display()}});
    return;
  }
  publish_activity(context, *events);
}

void rescan_after_lost_events(const WatcherContext& context) {
  log_warn(kTarget, "watcher reported dropped events; rescanning", {{"project", context.project_id}});
  set_watch_status(context, WatchState::Scanning, "recovering dropped events");
  auto scan = reconcile_project(*context.recorder, context.project(), context.stop.get());
  if (!scan) {
    log_error(kTarget, "rescan failed", {{"project", context.project_id}, {"error", scan.error().display()}});
    set_watch_status(context, WatchState::Error, scan.error().display());
    return;
  }
  publish_activity(context, scan->events);
  if (!scan->interrupted) set_watch_status(context, WatchState::Recording, std::nullopt);
}

// Only this project's departures count: those another project left behind (a stopped watcher,
// a deleted project) must not keep this watcher waking every 20 ms.
std::chrono::nanoseconds wait_time(const WatcherContext& context, const WatchLoopState& state,
                                   MonotonicInstant now) {
  std::chrono::nanoseconds wait = kLongestWait;
  if (auto next = state.debouncer.time_to_next_deadline(now); next && *next < wait) wait = *next;
  if (auto next = state.pairing.time_to_next_expiry(now); next && *next < wait) wait = *next;
  const Recorder& recorder = *context.recorder;
  if (auto departure = recorder.departures().shortest_remaining(context.project_id, recorder.monotonic_now(),
                                                                recorder.settings().rename_correlation);
      departure && *departure < wait) {
    wait = *departure;
  }
  return std::max(wait, kShortestWait);
}

void publish_pending_count(const WatcherContext& context, const WatchLoopState& state) {
  const uint64_t pending = state.debouncer.size() + context.recorder->departures().pending(context.project_id);
  std::optional<WatchStatus> changed;
  {
    std::lock_guard lock(context.status->mutex);
    if (context.status->status.pending_paths != pending) {
      context.status->status.pending_paths = pending;
      changed = context.status->status;
    }
  }
  if (changed) context.notifier->emit_watch_status(serialize_watch_status(*changed));
}

void initial_reconciliation(const WatcherContext& context) {
  auto scan = reconcile_project(*context.recorder, context.project(), context.stop.get());
  if (scan) {
    if (!scan->interrupted) {
      log_info(kTarget, "initial reconciliation done",
               {{"project", context.project_id}, {"summary", scan_summary_text(scan->summary)}});
    }
    publish_activity(context, scan->events);
    if (scan->interrupted) return;
  } else {
    log_error(kTarget, "initial reconciliation failed",
              {{"project", context.project_id}, {"error", scan.error().display()}});
    set_watch_status(context, WatchState::Error, scan.error().display());
  }
  if (context.status->copy().state != WatchState::Error) {
    set_watch_status(context, WatchState::Recording, std::nullopt);
  }
}

// The actions one notifier event stands for, applied in order.
void apply_event(const WatcherContext& context, const FsEvent& event, WatchLoopState& state) {
  const MonotonicInstant now = MonotonicClock::now();
  if (event.lost_events) {
    state.need_rescan = true;
    return;
  }
  switch (event.kind) {
    case FsEventKind::Access:
      return;
    case FsEventKind::Remove:
      for (const std::string& path : event.paths) {
        if (auto key = project_key_for_path(context.root, path)) state.debouncer.probe(*key, now);
      }
      return;
    case FsEventKind::RenameFrom:
      for (const std::string& path : event.paths) {
        auto key = project_key_for_path(context.root, path);
        if (!key) continue;
        if (event.cookie) {
          if (auto destination = state.pairing.take_destination(*event.cookie)) {
            handle_rename(context, *key, destination->key, state);
            continue;
          }
        }
        state.pairing.add_source(RenameHalf{*key, now}, event.cookie);
      }
      return;
    case FsEventKind::RenameTo:
      for (const std::string& path : event.paths) {
        auto key = project_key_for_path(context.root, path);
        if (!key) continue;
        if (event.cookie) {
          if (auto source = state.pairing.take_source(*event.cookie)) {
            handle_rename(context, source->key, *key, state);
            continue;
          }
        }
        state.pairing.add_destination(RenameHalf{*key, now}, event.cookie);
      }
      return;
    case FsEventKind::RenameBoth: {
      if (event.paths.size() < 2) break;  // handled as changes below
      const auto from = relative_key(context.root, event.paths[0]);
      const auto to = relative_key(context.root, event.paths[1]);
      if (from && to) return handle_rename(context, *from, *to, state);
      const auto from_key = project_key_for_path(context.root, event.paths[0]);
      const auto to_key = project_key_for_path(context.root, event.paths[1]);
      if (from_key) {
        state.debouncer.probe(*from_key, MonotonicClock::now());
      } else if (to_key) {
        debounce_arrival(context, event.paths[1], state, MonotonicClock::now());
      }
      return;
    }
    case FsEventKind::Create:
    case FsEventKind::Modify:
    case FsEventKind::Metadata:
    case FsEventKind::Other:
      break;
  }
  for (const std::string& path : event.paths) debounce_arrival(context, path, state, now);
}

}  // namespace

void dispatch_fs_event(const WatcherContext& context, const NotifierItem& item, WatchLoopState& state) {
  if (const auto* error = std::get_if<NotifierError>(&item)) {
    log_warn(kTarget, "filesystem watcher reported an error",
             {{"project", context.project_id}, {"error", error->message}});
    return;
  }
  apply_event(context, std::get<FsEvent>(item), state);
}

Status handle_removal(Recorder& recorder, const WatcherContext& context, const std::string& key) {
  // Nothing was ever recorded under an ignored key or one that is not text.
  if (is_ignored(key) || !is_valid_utf8(key)) return {};
  const Database& db = *recorder.database();
  std::vector<FileRecord> below;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(files, list_files_under(lock, context.project_id, key));
    below = std::move(files);
  }
  for (const FileRecord& file : below) {
    KV_TRY(enqueue_departure(recorder, context.project_id, file, EventEvidence::WATCHER));
  }
  std::optional<FileRecord> live;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(found, find_live_file_at_path(lock, context.project_id, key));
    live = std::move(found);
  }
  if (live) KV_TRY(enqueue_departure(recorder, context.project_id, *live, EventEvidence::WATCHER));
  return {};
}

namespace {

// Moves the identities at and below `from` to `to`, each with its own RENAME.
Result<Events> move_identities(const WatcherContext& context, const std::string& from, const std::string& to) {
  Recorder& recorder = *context.recorder;
  const Database& db = *recorder.database();
  const WatchedProject project = context.project();
  const int64_t timestamp = unix_millis();
  Events events;

  std::vector<FileRecord> below;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(files, list_files_under(lock, context.project_id, from));
    below = std::move(files);
  }
  const std::string prefix = from + "/";
  bool moved_any = false;
  for (const FileRecord& file : below) {
    if (!file.current_path.starts_with(prefix)) continue;
    const std::string new_key = to + "/" + file.current_path.substr(prefix.size());
    KV_ASSIGN(renamed,
              record_rename(recorder, project, file.id, file.current_path, new_key, EventEvidence::WATCHER, timestamp));
    append(events, std::move(renamed));
    moved_any = true;
  }

  std::optional<FileRecord> live;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(found, find_live_file_at_path(lock, context.project_id, from));
    live = std::move(found);
  }
  if (live) {
    KV_ASSIGN(renamed, record_rename(recorder, project, live->id, from, to, EventEvidence::WATCHER, timestamp));
    append(events, std::move(renamed));
  }
  if (live || !moved_any) {
    // Confirms the destination, and records new content if the file also changed.
    KV_ASSIGN(changed, record_change(recorder, project, to, false));
    append(events, std::move(changed));
  }
  return events;
}

}  // namespace

void handle_rename(const WatcherContext& context, const std::string& from, const std::string& to,
                   WatchLoopState& state) {
  state.debouncer.erase(from);
  state.debouncer.erase(to);
  // A name that is not text is never recorded, like an ignored one; but the file is still there,
  // so it is held back as an arrival and reported once it settles.
  const bool to_unreadable = !is_ignored(to) && !is_valid_utf8(to);
  if (to_unreadable) debounce_arrival(context, absolute_path(context, to), state, MonotonicClock::now());
  const bool to_ignored = is_ignored(to) || to_unreadable;
  const bool from_ignored = is_ignored(from) || !is_valid_utf8(from);
  Result<Events> result = Events{};
  if (to_ignored) {
    if (from_ignored) return;
    // The file left for a name that is not recorded.
    if (auto removed = handle_removal(*context.recorder, context, from); !removed) result = fail(removed.error());
  } else if (from_ignored) {
    // Arrived from a name that is not recorded. A folder has its content held back like new files.
    const std::string path = absolute_path(context, to);
    if (is_folder(path)) {
      debounce_arrival(context, path, state, MonotonicClock::now());
    } else {
      result = record_change(*context.recorder, context.project(), to, false);
    }
  } else {
    // Files of a renamed folder that were still being held back follow it.
    state.debouncer.move_folder(from, to);
    result = move_identities(context, from, to);
  }
  if (!result) {
    log_error(kTarget, "could not record rename",
              {{"project", context.project_id}, {"from", from}, {"to", to}, {"error", result.error().display()}});
    return;
  }
  publish_activity(context, *result);
}

void run_watch_loop(const WatcherContext& context, NotifierReceiver& receiver) {
  WatchLoopState state(context.settings);
  initial_reconciliation(context);
  while (!context.stopping()) {
    const MonotonicInstant now = MonotonicClock::now();
    auto received = receiver.receive_for(wait_time(context, state, now));
    if (std::holds_alternative<ChannelClosed>(received)) {
      log_warn(kTarget, "watcher channel closed", {{"project", context.project_id}});
      break;
    }
    if (auto* item = std::get_if<NotifierItem>(&received)) dispatch_fs_event(context, *item, state);
    for (;;) {
      auto waiting = receiver.try_receive();
      auto* item = std::get_if<NotifierItem>(&waiting);
      if (!item) break;
      dispatch_fs_event(context, *item, state);
    }
    expire_rename_halves(context, state);
    settle_due_entries(context, state);
    write_due_departures(context);
    if (state.need_rescan) {
      state.need_rescan = false;
      rescan_after_lost_events(context);
    }
    publish_pending_count(context, state);
  }
  log_info(kTarget, "watcher stopped", {{"project", context.project_id}});
}

void watcher_thread_main(WatcherContext context, std::unique_ptr<FileChangeNotifier> notifier,
                         NotifierReceiver receiver) {
  run_watch_loop(context, receiver);
  notifier.reset();
}

void set_watch_status(const WatcherContext& context, WatchState state, std::optional<std::string> message) {
  WatchStatus copy;
  {
    std::lock_guard lock(context.status->mutex);
    WatchStatus& status = context.status->status;
    status.state = state;
    status.since = unix_millis();
    status.message = std::move(message);
    copy = status;
  }
  context.notifier->emit_watch_status(serialize_watch_status(copy));
}

void publish_activity(const WatcherContext& context, const Events& events) {
  if (events.empty()) return;
  context.notifier->emit_activity(activity_batch_json(ActivityBatch{context.project_id, events}));
}

}  // namespace kelvoran
