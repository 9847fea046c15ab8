#pragma once
// An archive built in the test: a real database and object store in a temporary folder, a
// watched project folder on disk, and helpers that damage stored objects on purpose.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "database/object_rows.hpp"
#include "database/record_id.hpp"
#include "store/object_store.hpp"
#include "support/test_archive.hpp"
#include "support/unprivileged.hpp"

namespace kelvoran::testing {

namespace fs = std::filesystem;

class IntegrityArchive {
 public:
  IntegrityArchive() {
    fs::create_directories(store.staging());
    fs::create_directories(project_root);
  }

  TestArchive archive;
  ObjectStore store{archive.paths().objects, archive.paths().objects + "/.tmp"};
  std::string project_root = archive.folder() + "/project";

  Database& db() const { return archive.db(); }
  std::string object_file(const std::string& hash) const { return *object_path(store.root(), hash); }

  // The bytes in the store and their objects row.
  std::string store_object(const std::string& bytes, bool stored = true) {
    const std::string hash = sha256_hex(bytes);
    fs::create_directories(fs::path(object_file(hash)).parent_path());
    write_file(object_file(hash), bytes);
    record_object(hash, static_cast<int64_t>(bytes.size()), stored);
    return hash;
  }
  void record_object(const std::string& hash, int64_t size, bool stored = true) {
    auto lock = lock_database(db());
    ASSERT_TRUE(upsert_object_row(lock, hash, size, stored, 1));
  }

  // A project file holding a version of `bytes` (also written to disk at key), stored.
  std::string watched_version(const std::string& key, const std::string& bytes, const std::string& status = "ACTIVE") {
    if (project_id.empty()) project_id = archive.add_project("Studio", project_root);
    const std::string hash = store_object(bytes);
    const std::string file_id = archive.add_file(project_id, key, status);
    add_snapshot(file_id, hash, static_cast<int64_t>(bytes.size()));
    fs::create_directories(fs::path(project_root + "/" + key).parent_path());
    write_file(project_root + "/" + key, bytes);
    return hash;
  }
  void add_snapshot(const std::string& file_id, const std::string& hash, int64_t size, bool stored = true) {
    exec("INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) VALUES ('" +
         new_record_id("snp") + "', '" + file_id + "', '" + hash + "', " + std::to_string(size) + ", " +
         (stored ? "1" : "0") + ", 1, 1)");
  }
  void add_artifact(const std::string& hash, const std::string& name, const std::string& source_path,
                    const std::string& custody = "ANALYSED") {
    exec("INSERT INTO artifacts (id, content_hash, display_name, source_path, byte_size, custody, discovered_at, "
         "analysed_at, analysis_version, fingerprint, container) VALUES ('" +
         new_record_id("art") + "', '" + hash + "', '" + name + "', '" + source_path + "', 1, '" + custody +
         "', 1, 1, 1, '', '')");
  }

  void exec(const std::string& sql) {
    auto lock = lock_database(db());
    auto done = lock.execute(sql);
    ASSERT_TRUE(done) << done.error().display() << "\n" << sql;
  }
  int64_t count(const std::string& sql) {
    auto lock = lock_database(db());
    auto stmt = lock.prepare(sql);
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->column_int(0);
  }

  // Replaces the object's bytes in one rename, as damage a reader could meet at any moment.
  void damage(const std::string& hash, const std::string& bytes) {
    const std::string path = object_file(hash);
    write_file(path + ".damage", bytes);
    fs::rename(path + ".damage", path);
  }

  std::string project_id{};
};

// Permissions do not hold for root, so faults made with chmod run in a child that drops to
// uid/gid 65534 and reports through its exit status. The tree at `owned` is given to that user
// first. True when the body returned true.
inline bool run_unprivileged(const std::string& owned, const std::function<bool()>& body) {
  if (::geteuid() == 0) {
    ::chown(owned.c_str(), 65534, 65534);
    for (const auto& entry : fs::recursive_directory_iterator(owned)) ::lchown(entry.path().c_str(), 65534, 65534);
  }
  return run_unprivileged(body);
}

}  // namespace kelvoran::testing
