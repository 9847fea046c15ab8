#include "watcher/watcher_manager.hpp"

#include <system_error>

#include "core/clock.hpp"
#include "core/resolve_folder.hpp"
#include "core/thread_name.hpp"
#include "database/records.hpp"
#include "logging/logger.hpp"
#include "watcher/file_change_notifier.hpp"
#include "analysis/ingest/ignore_rules.hpp"
#include "watcher/watch_loop.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::watcher::manager";
constexpr size_t kThreadNameIdCharacters = 12;

// The first `count` characters (not bytes) of UTF-8 text.
std::string first_characters(const std::string& text, size_t count) {
  size_t end = 0;
  size_t seen = 0;
  while (end < text.size()) {
    const auto byte = static_cast<unsigned char>(text[end]);
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++end;
  }
  return text.substr(0, end);
}

}  // namespace

std::string watcher_thread_name(const std::string& project_id) {
  return "kelvoran-watch-" + first_characters(project_id, kThreadNameIdCharacters);
}

WatcherManager::WatcherManager(std::shared_ptr<InterfaceNotifier> notifier, std::shared_ptr<Recorder> recorder,
                               EngineSettings settings)
    : notifier_(std::move(notifier)), recorder_(std::move(recorder)), settings_(settings) {}

WatcherManager::~WatcherManager() { stop_all_watchers(); }

void WatcherManager::emit(const WatchStatus& status) { notifier_->emit_watch_status(serialize_watch_status(status)); }

Result<WatchStatus> WatcherManager::start_watcher(const ProjectRecord& project) {
  bool registered = false;
  {
    std::lock_guard lock(registry_mutex_);
    registered = registry_.contains(project.id);
  }
  // The running watcher stays; nothing is emitted.
  if (registered) return current_watch_status(project.id);

  KV_ASSIGN(root, resolve_folder(project.root_path));

  auto status = std::make_shared<StatusCell>();
  status->status = WatchStatus{project.id, WatchState::Scanning, unix_millis(), 0, "reconciling folder"};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto abnormal = std::make_shared<std::atomic<bool>>(false);

  auto [sender, receiver] = make_channel<NotifierItem>();
  KV_ASSIGN(notifier, FileChangeNotifier::create(std::move(sender), is_ignored_directory));
  KV_TRY(notifier->watch_recursive(root));

  WatcherContext context{project.id, root, settings_, recorder_, notifier_, status, stop};
  std::thread thread;
  try {
    thread = std::thread([context = std::move(context), notifier = std::move(notifier),
                          receiver = std::move(receiver), abnormal]() mutable {
      set_current_thread_name(watcher_thread_name(context.project_id));
      try {
        watcher_thread_main(std::move(context), std::move(notifier), std::move(receiver));
      } catch (...) {
        abnormal->store(true);
      }
    });
  } catch (const std::system_error& e) {
    return fail(internal_error(std::string("could not start watcher thread: ") + e.what()));
  }

  WatcherHandle handle{stop, status, abnormal, std::move(thread)};
  bool duplicate = false;
  {
    std::lock_guard lock(registry_mutex_);
    // Starts come from the one command thread, so this cannot happen; should a second caller
    // ever race, the watcher already registered stays and this one is stopped.
    duplicate = !registry_.try_emplace(project.id, std::move(handle)).second;
  }
  if (duplicate) {
    handle.stop->store(true);
    handle.thread.join();
    return current_watch_status(project.id);
  }

  const WatchStatus copy = status->copy();
  emit(copy);
  return copy;
}

void WatcherManager::join_stopped(const std::string& project_id, WatcherHandle& handle) {
  handle.stop->store(true, std::memory_order_release);
  if (handle.thread.joinable()) handle.thread.join();
  if (handle.ended_abnormally->load()) log_error(kTarget, "watcher thread panicked", {{"project", project_id}});
}

Result<WatchStatus> WatcherManager::stop_watcher(const std::string& project_id) {
  std::optional<WatcherHandle> removed;
  {
    std::lock_guard lock(registry_mutex_);
    if (auto it = registry_.find(project_id); it != registry_.end()) {
      removed.emplace(std::move(it->second));
      registry_.erase(it);
    }
  }
  if (removed) join_stopped(project_id, *removed);
  // What the stopped watcher left queued would otherwise wait for the life of the process,
  // holding every other watcher's wait short; the next scan of the project finds it again.
  recorder_->departures().drop_project(project_id);
  // Emitted after the join, so it is always the last status the interface hears of this watcher.
  WatchStatus idle = idle_watch_status(project_id);
  emit(idle);
  return idle;
}

WatchStatus WatcherManager::current_watch_status(const std::string& project_id) {
  std::lock_guard lock(registry_mutex_);
  if (auto it = registry_.find(project_id); it != registry_.end()) return it->second.status->copy();
  return idle_watch_status(project_id);
}

std::vector<WatchStatus> WatcherManager::list_watch_statuses() {
  std::vector<WatchStatus> statuses;
  std::lock_guard lock(registry_mutex_);
  statuses.reserve(registry_.size());
  for (auto& [id, handle] : registry_) statuses.push_back(handle.status->copy());
  return statuses;
}

void WatcherManager::stop_all_watchers() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(registry_mutex_);
    for (const auto& [id, handle] : registry_) ids.push_back(id);
  }
  // Raise every flag first, so the watchers wind down together rather than one after another.
  {
    std::lock_guard lock(registry_mutex_);
    for (auto& [id, handle] : registry_) handle.stop->store(true, std::memory_order_release);
  }
  for (const std::string& id : ids) {
    if (auto stopped = stop_watcher(id); !stopped) {
      log_error(kTarget, "failed to stop watcher", {{"project", id}, {"error", stopped.error().display()}});
    }
  }
}

}  // namespace kelvoran
