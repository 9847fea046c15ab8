#pragma once
// A real archive database in a temporary folder, opened and migrated like start-up does.
#include <string>

#include "core/archive_paths.hpp"
#include "database/database.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::testing {

class TestArchive {
 public:
  TestArchive();
  const ArchivePaths& paths() const { return paths_; }
  Database& db() const { return *db_; }
  const DatabaseHandle& handle() const { return db_; }
  const std::string& folder() const { return dir_.path(); }

  // Rows for tests, written directly (no history semantics).
  std::string add_project(const std::string& name, const std::string& root);
  std::string add_file(const std::string& project_id, const std::string& key, const std::string& status = "ACTIVE");

 private:
  TempDir dir_;
  ArchivePaths paths_;
  DatabaseHandle db_;
};

}  // namespace kelvoran::testing
