#pragma once
// An archive built row by row for the custody tests: objects with or without their files,
// snapshots stored or released, artifacts in either custody, preservation sets.
#include <cstdint>
#include <string>
#include <vector>

#include "store/object_store.hpp"
#include "support/test_archive.hpp"

namespace kelvoran::testing {

class CustodyArchive {
 public:
  CustodyArchive();

  const Database& db() const { return archive_.db(); }
  const DatabaseHandle& handle() const { return archive_.handle(); }
  const ObjectStore& store() const { return store_; }
  TestArchive& archive() { return archive_; }

  // Writes the object file (no record) and returns its hash.
  std::string put_file(const std::string& bytes);
  // Writes the objects row (no file).
  void record(const std::string& hash, int64_t size, bool stored = true);
  // Both: the file and a row with its true size.
  std::string put_recorded(const std::string& bytes);

  // A snapshot of `hash` in a file of its own (or of file_id) at created_at.
  std::string add_snapshot(const std::string& hash, bool stored = true, int64_t created_at = 1000,
                           std::string file_id = "");
  std::string add_artifact(const std::string& hash, const std::string& custody, const std::string& name = "outside.png",
                           int64_t analysed_at = 5000);
  // A preservation set with its members at positions 0, 1, ...
  std::string add_preservation(const std::string& label, const std::vector<std::string>& members,
                               const std::string& source_kind = "MANUAL", int64_t created_at = 7000,
                               std::string id = "");

  std::string project_id() const { return project_id_; }
  std::string new_file(const std::string& key);

  int64_t count(const std::string& sql) const;
  void exec(const std::string& sql) const;

 private:
  TestArchive archive_;
  ObjectStore store_;
  std::string project_id_;
  int files_ = 0;
};

}  // namespace kelvoran::testing
