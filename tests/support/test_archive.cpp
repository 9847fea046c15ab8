/*
 * Opens a database in a temporary folder and inserts project and file rows directly through SQL;
 * the id returned for a project is what a file row takes as its project_id. Failures throw, so a
 * test stops at its setup.
 */
#include "support/test_archive.hpp"

#include <stdexcept>

#include "database/connection.hpp"
#include "database/record_id.hpp"

namespace kelvoran::testing {

// dir_ is declared first, so the folder exists before paths_ is derived from it and is removed
// last.
TestArchive::TestArchive() : paths_(ArchivePaths::under(dir_.sub("archive"))) {
  auto opened = open_database(paths_);
  if (!opened) throw std::runtime_error(opened.error().display());
  db_ = *opened;
}

std::string TestArchive::add_project(const std::string& name, const std::string& root) {
  const std::string id = new_record_id("prj");
  auto lock = lock_database(*db_);
  auto stmt = lock.prepare("INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES (?1, ?2, ?3, 1, 1)");
  if (!stmt || !stmt->bind_text(1, id) || !stmt->bind_text(2, name) || !stmt->bind_text(3, root) || !stmt->execute()) {
    throw std::runtime_error("could not add a project");
  }
  return id;
}

std::string TestArchive::add_file(const std::string& project_id, const std::string& key, const std::string& status) {
  const std::string id = new_record_id("fil");
  auto lock = lock_database(*db_);
  // ?3 fills both current_path and original_path, so the row looks like a file that never moved.
  auto stmt = lock.prepare(
      "INSERT INTO files (id, project_id, current_path, original_path, extension, created_at, last_seen_at, status) "
      "VALUES (?1, ?2, ?3, ?3, NULL, 1, 1, ?4)");
  if (!stmt || !stmt->bind_text(1, id) || !stmt->bind_text(2, project_id) || !stmt->bind_text(3, key) ||
      !stmt->bind_text(4, status) || !stmt->execute()) {
    throw std::runtime_error("could not add a file");
  }
  return id;
}

}  // namespace kelvoran::testing
