/*
 * Builds a recorder over a real database and object store in a temporary folder, and reads back
 * what it wrote. The constructor opens the database, then the store, and gives both to the
 * recorder, whose clock and memory-index hook stay in the test's hands. A project is inserted
 * straight into its table, so it must be added before files are written or scanned for it. The
 * query helpers each take the database lock and release it on return, and any failure they meet is
 * thrown.
 */
#include "ingest_fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/clock.hpp"
#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "database/record_id.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {
namespace {

template <class T>
T must(Result<T> r) {
  // A failed result is thrown with its text, so the helpers can return plain values and the
  // running test fails with the reason.
  if (!r) throw std::runtime_error(r.error().display());
  return std::move(*r);
}

}  // namespace

IngestFixture::IngestFixture() {
  paths = ArchivePaths::under(dir_.sub("archive"));
  db = must(open_database(paths));
  // Staging lies inside the objects folder, so a rename from it to an object's name stays on one
  // filesystem.
  const std::string staging = paths.objects + "/.tmp";
  std::filesystem::create_directories(staging);
  store = std::make_shared<ObjectStore>(paths.objects, staging);
  recorder = std::make_shared<Recorder>(db, store, EngineSettings{});
  // The hook holds a pointer to this fixture, so the recorder must not record once the fixture is
  // gone.
  recorder->set_memory_index_hook([this](const std::string& hash) { indexed.push_back(hash); });
  recorder->set_monotonic_clock(clock.source());
}

WatchedProject IngestFixture::add_project(const std::string& folder_name) {
  // The counter gives each project a parent of its own: two projects named "art" become p1/art and
  // p2/art.
  const std::string folder = dir_.sub("p" + std::to_string(++projects_)) + "/" + folder_name;
  std::filesystem::create_directories(folder);
  char resolved[PATH_MAX];
  // The root is stored with its links resolved. realpath needs an existing folder, so the folder
  // is created first.
  if (!::realpath(folder.c_str(), resolved)) throw std::runtime_error("realpath failed");
  WatchedProject project{new_record_id("prj"), resolved};
  auto lock = lock_database(*db);
  auto stmt = must(lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?4)"));
  (void)stmt.bind_text(1, project.project_id);
  (void)stmt.bind_text(2, folder_name);
  (void)stmt.bind_text(3, project.root);
  (void)stmt.bind_int(4, unix_millis());
  must(stmt.execute());
  return project;
}

void IngestFixture::write(const WatchedProject& p, const std::string& key, const std::string& bytes) const {
  write_file(path_of(p, key), bytes);
}

void IngestFixture::set_mtime(const std::string& path, int64_t millis) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  // 1650000000123 becomes 1650000000 seconds and 123000000 nanoseconds.
  times[1].tv_sec = millis / 1000;
  times[1].tv_nsec = (millis % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

int64_t IngestFixture::count(const std::string& sql) const {
  auto lock = lock_database(*db);
  return must(query_int(lock.connection(), sql));
}

std::vector<FileRecord> IngestFixture::files(const WatchedProject& p) const {
  auto lock = lock_database(*db);
  return must(list_project_files(lock, p.project_id));
}

std::vector<SnapshotRecord> IngestFixture::snapshots_of(const std::string& file_id) const {
  auto lock = lock_database(*db);
  // Versions stored within one millisecond share created_at; rowid settles their order.
  auto stmt = must(lock.prepare(std::string("SELECT ") + SNAPSHOT_COLUMNS +
                                " FROM snapshots WHERE file_id = ?1 ORDER BY created_at, rowid"));
  (void)stmt.bind_text(1, file_id);
  std::vector<SnapshotRecord> out;
  while (must(stmt.step())) out.push_back(map_snapshot_row(stmt));
  return out;
}

std::vector<HistoryEvent> IngestFixture::events(const WatchedProject& p) const {
  auto lock = lock_database(*db);
  auto stmt = must(lock.prepare(std::string(EVENT_SELECT) + " WHERE e.project_id = ?1 ORDER BY e.rowid"));
  (void)stmt.bind_text(1, p.project_id);
  std::vector<HistoryEvent> out;
  while (must(stmt.step())) out.push_back(map_event_row(stmt));
  return out;
}

FileRecord IngestFixture::file_at(const WatchedProject& p, const std::string& key) const {
  auto lock = lock_database(*db);
  auto found = must(find_live_file_at_path(lock, p.project_id, key));
  if (!found) throw std::runtime_error("no live file at " + key);
  return *found;
}

std::optional<int64_t> IngestFixture::last_scan_at(const WatchedProject& p) const {
  auto lock = lock_database(*db);
  return must(load_project(lock, p.project_id)).last_scan_at;
}

bool IngestFixture::object_present(const std::string& hash) const { return object_file_present(store->root(), hash); }

}  // namespace kelvoran::testing
