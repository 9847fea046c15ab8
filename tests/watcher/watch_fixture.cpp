/*
 * Builds a real archive in a temporary folder around a WatcherManager and gives tests the means to
 * wait for what its threads do. Interface events arrive through CollectingNotifier, which stores
 * them under a mutex and wakes the waiting test; recorded events are read from the database by
 * polling. Set-up follows the dependencies, from folders through database, object store and
 * Recorder to the manager, and the destructor takes the manager down first. A failed archive call
 * becomes an exception.
 */
#include "watch_fixture.hpp"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/clock.hpp"
#include "core/thread_name.hpp"
#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"

namespace kelvoran::testing {
namespace {

// Throws on a failed Result, so a broken set-up ends the test with the error's own text instead of
// going on without a value. On success the value is moved out of the by-value parameter.
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

void must(Status s) {
  if (!s) throw std::runtime_error(s.error().display());
}

}  // namespace

void CollectingNotifier::add(std::string name, const Json& payload) {
  {
    std::lock_guard lock(mutex_);
    // The thread name is taken here because this runs on the emitting thread; a reader asking
    // later would get its own name.
    events_.push_back(EmittedEvent{std::move(name), payload, current_thread_name()});
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

void CollectingNotifier::emit_activity(const Json& batch) { add("activity", batch); }
void CollectingNotifier::emit_watch_status(const Json& status) { add("watch-status", status); }

// Returns a copy made under the lock, so a test can walk it while watchers go on emitting.
std::vector<EmittedEvent> CollectingNotifier::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> CollectingNotifier::statuses_of(const std::string& project_id) const {
  std::vector<Json> out;
  std::lock_guard lock(mutex_);
  for (const auto& e : events_) {
    if (e.name == "watch-status" && e.payload["project_id"] == project_id) out.push_back(e.payload);
  }
  return out;
}

bool CollectingNotifier::wait_until(const std::function<bool(const std::vector<EmittedEvent>&)>& done,
                                    std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate runs with the mutex held, once before the first wait and again after each
  // wake-up, so events that are already there count. For the same reason done must not call
  // events() or statuses_of(), which would lock this mutex a second time.
  return changed_.wait_for(lock, deadline, [&] { return done(events_); });
}

WatchFixture::WatchFixture() {
  paths = ArchivePaths::under(dir_.sub("archive"));
  must(create_archive_folders(paths));
  db = must(open_database(paths));
  const std::string staging = paths.objects + "/.tmp";
  std::filesystem::create_directories(staging);
  store = std::make_shared<ObjectStore>(paths.objects, staging);
  recorder = std::make_shared<Recorder>(db, store, EngineSettings{});
  manager = std::make_unique<WatcherManager>(notifier, recorder, EngineSettings{});
  // Made up front because a test renames a file straight into it, and a rename does not create
  // missing parents.
  std::filesystem::create_directories(dir_.sub("outside"));
}

// Members are destroyed in reverse order of declaration, so dir_ would go first and the manager
// after it. Resetting here destroys the manager while the folders, Recorder and notifier all still
// exist.
WatchFixture::~WatchFixture() { manager.reset(); }

std::string WatchFixture::root_of(const ProjectRecord& project) const {
  // weakly_canonical accepts a path whose last part does not exist, which canonical would refuse;
  // a project may be added without its folder.
  return std::filesystem::weakly_canonical(project.root_path).string();
}

ProjectRecord WatchFixture::add_project(const std::string& name, bool create_folder) {
  ProjectRecord project;
  project.id = new_record_id("prj");
  project.name = name;
  project.root_path = std::filesystem::weakly_canonical(dir_.path()).string() + "/" + name;
  project.created_at = project.updated_at = unix_millis();
  if (create_folder) std::filesystem::create_directories(project.root_path);
  auto lock = lock_database(*db);
  // ?4 is bound once and fills both created_at and updated_at.
  auto stmt = must(lock.prepare(
      "INSERT INTO projects (id, name, root_path, created_at, updated_at, last_scan_at) "
      "VALUES (?1, ?2, ?3, ?4, ?4, NULL)"));
  must(stmt.bind_text(1, project.id));
  must(stmt.bind_text(2, project.name));
  must(stmt.bind_text(3, project.root_path));
  must(stmt.bind_int(4, project.created_at));
  must(stmt.execute());
  return project;
}

std::vector<EventRow> WatchFixture::events(const std::string& project_id) const {
  std::vector<EventRow> rows;
  auto lock = lock_database(*db);
  // rowid breaks ties between events with the same timestamp, so tests can rely on events[0] being
  // the earlier one.
  auto stmt = must(lock.prepare(
      "SELECT event_type, previous_path, new_path, evidence, file_id FROM events WHERE project_id = ?1 "
      "ORDER BY timestamp, rowid"));
  must(stmt.bind_text(1, project_id));
  while (must(stmt.step())) {
    rows.push_back(EventRow{stmt.column_text(0), stmt.column_optional_text(1), stmt.column_optional_text(2),
                            stmt.column_text(3), stmt.column_optional_text(4)});
  }
  return rows;
}

std::vector<FileRecord> WatchFixture::live_files(const std::string& project_id) const {
  auto lock = lock_database(*db);
  return must(list_project_files(lock, project_id, FileStatus::ACTIVE));
}

int64_t WatchFixture::count(const std::string& sql) const {
  auto lock = lock_database(*db);
  return must(query_int(lock.connection(), sql));
}

bool WatchFixture::wait_for_events(const std::string& project_id,
                                   const std::function<bool(const std::vector<EventRow>&)>& done,
                                   std::chrono::milliseconds deadline) const {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Checked before the deadline, so even a zero deadline gets one look. events() gives up its
    // database lock when it returns, which leaves the Recorder free to write during the sleep.
    if (done(events(project_id))) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool WatchFixture::wait_recording(const std::string& project_id) const {
  return notifier->wait_until([&](const std::vector<EmittedEvent>& events) {
    // Looks through the whole history, so a RECORDING from before a stop also satisfies this.
    for (const auto& e : events) {
      if (e.name == "watch-status" && e.payload["project_id"] == project_id && e.payload["state"] == "RECORDING") {
        return true;
      }
    }
    return false;
  });
}

// Linux keeps at most 15 characters of a thread name. "kelvoran-watch-" is exactly 15, so the
// names of all watcher threads are cut to that same text and counted together. Answers -1 if the
// task folder cannot be opened, which differs from finding none.
int threads_named(const std::string& os_name) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // A thread that ends between the listing and this open leaves the name empty, and so it is not
    // counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == os_name) ++count;
  }
  ::closedir(tasks);
  return count;
}

size_t count_type(const std::vector<EventRow>& events, const std::string& type) {
  size_t n = 0;
  for (const auto& e : events) n += e.type == type;
  return n;
}

// The paths are compared as optionals: nullopt matches an absent path and is not a wildcard.
bool has_event(const std::vector<EventRow>& events, const std::string& type, const std::optional<std::string>& from,
               const std::optional<std::string>& to) {
  for (const auto& e : events) {
    if (e.type == type && e.previous_path == from && e.new_path == to) return true;
  }
  return false;
}

}  // namespace kelvoran::testing
