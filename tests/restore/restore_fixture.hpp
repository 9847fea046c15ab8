/*
 * Sets up a temporary archive holding one project, and lets a test lay down versions, renames and
 * status changes one step at a time. The constructor resolves the project folder once and uses
 * that same string for the project row, the planner's project and at(), so they agree on one
 * spelling. Of the helpers, only tracked() writes both the project folder and the database. A test
 * makes the two disagree by calling another helper, or by writing a file, without the matching
 * step.
 */
#pragma once
// A real project folder, a real archive and object store, and helpers that write history rows
// the way recording does, so restore can be tested against what it will meet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analysis/ingest/recorder.hpp"
#include "core/archive_paths.hpp"
#include "core/engine_settings.hpp"
#include "core/resolve_folder.hpp"
#include "database/record_access.hpp"
#include "restore/destination_locks.hpp"
#include "restore/restore_planning.hpp"
#include "store/object_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kelvoran::testing {

class RestoreFixture : public ::testing::Test {
 public:
  RestoreFixture() {
    EXPECT_TRUE(create_folder_all(archive.paths().objects + "/.tmp"));
    store = std::make_shared<ObjectStore>(archive.paths().objects, archive.paths().objects + "/.tmp");
    recorder = std::make_shared<Recorder>(archive.handle(), store, EngineSettings{});
    std::filesystem::create_directories(folder.sub("project"));
    root = resolve_folder(folder.sub("project")).value();
    project_id = archive.add_project("P", root);
    project = WatchedProject{project_id, root};
  }

  std::string at(const std::string& key) const { return root + "/" + key; }

  // A stored version of the file with these bytes (the object placed in the store), and the
  // event recording would write for it.
  SnapshotRecord add_version(const std::string& file_id, const std::string& bytes, int64_t created_at,
                             bool stored = true) {
    // The hash is taken even when the bytes are not stored, so a version without an object can
    // still be compared with a file on disk.
    const std::string hash = sha256_hex(bytes);
    if (stored) {
      // This scratch file lies beside the project folder, not in it, so storing an object never
      // changes what the project holds.
      const std::string source = folder.sub("source.bin");
      write_file(source, bytes);
      auto admitted = store_file_object(*store, SourceFile{source, bytes.size()}, hash);
      EXPECT_TRUE(admitted) << admitted.error().display();
      std::filesystem::remove(source);
    }
    auto lock = lock_database(archive.db());
    // Read this before the insert. Afterwards the row being written could come back as its own
    // predecessor, and a first version would be recorded as MODIFY instead of CREATE.
    auto previous = latest_snapshot_of_file(lock, file_id);
    auto file = load_file(lock, file_id);
    auto written = insert_snapshot(
        lock, NewSnapshot{.file_id = file_id, .content_hash = hash, .size = static_cast<int64_t>(bytes.size()),
                          .stored_size = stored ? std::optional<int64_t>(bytes.size()) : std::nullopt,
                          .mime_type = "image/png", .extension = "png", .stored = stored,
                          .captured_at = created_at, .created_at = created_at});
    EXPECT_TRUE(written) << written.error().display();
    // The event takes the path the file has now, so a test that wants a version under a new name
    // must call rename_file() first.
    NewEvent event{.project_id = file->project_id, .file_id = file_id,
                   .event_type = previous.value() ? EventType::MODIFY : EventType::CREATE, .timestamp = created_at,
                   .new_path = file->current_path, .snapshot_id = written->id};
    if (*previous) event.previous_snapshot_id = (*previous)->id;
    EXPECT_TRUE(insert_event(lock, event));
    return *written;
  }

  // A tracked file at the key, with one version on disk and in the archive.
  std::pair<std::string, SnapshotRecord> tracked(const std::string& key, const std::string& bytes,
                                                 int64_t created_at = 1000) {
    const std::string id = archive.add_file(project_id, key);
    write_file(at(key), bytes);
    return {id, add_version(id, bytes, created_at)};
  }

  // Changes rows only; nothing moves on disk. A failed ASSERT here leaves this helper, not the
  // test that called it.
  void rename_file(const std::string& file_id, const std::string& from, const std::string& to, int64_t timestamp) {
    auto lock = lock_database(archive.db());
    auto update = lock.prepare("UPDATE files SET current_path = ?2 WHERE id = ?1");
    ASSERT_TRUE(update && update->bind_text(1, file_id) && update->bind_text(2, to) && update->execute());
    ASSERT_TRUE(insert_event(lock, NewEvent{.project_id = project_id, .file_id = file_id,
                                            .event_type = EventType::RENAME, .timestamp = timestamp,
                                            .previous_path = from, .new_path = to}));
  }

  // Writes no event, so the history does not show the change.
  void set_status(const std::string& file_id, const std::string& status) {
    auto lock = lock_database(archive.db());
    auto update = lock.prepare("UPDATE files SET status = ?2 WHERE id = ?1");
    ASSERT_TRUE(update && update->bind_text(1, file_id) && update->bind_text(2, status) && update->execute());
  }

  // A failed query gives -1, which no row count can equal.
  int64_t count(const std::string& sql) const {
    auto lock = lock_database(archive.db());
    return query_int(lock.connection(), sql).value_or(-1);
  }

  FileRecord file_row(const std::string& file_id) const {
    auto lock = lock_database(archive.db());
    return load_file(lock, file_id).value();
  }

  // A refused plan is recorded as a failure and an empty plan is returned, so the caller's checks
  // still run. Tests that expect a refusal call plan_restore_for() themselves.
  RestorePlan plan_for(const std::string& snapshot_id) {
    auto plan = plan_restore_for(archive.db(), *store, project, snapshot_id);
    EXPECT_TRUE(plan) << plan.error().display();
    return plan.value_or(RestorePlan{});
  }

  // Members are destroyed in reverse order, so the archive and the folder outlive the store and
  // the recorder built on them.
  TestArchive archive;
  TempDir folder;
  ObjectStoreHandle store;
  std::shared_ptr<Recorder> recorder;
  DestinationLocks locks;
  std::string root;
  std::string project_id;
  WatchedProject project;
};

}  // namespace kelvoran::testing
