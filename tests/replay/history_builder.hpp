#pragma once
// Writes small histories for the replay tests: project, file, snapshot and event rows at chosen
// instants, through the shared writers where they exist.
#include <cstdint>
#include <optional>
#include <string>

#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran::testing {

struct FileRow {
  std::string path{};
  int64_t created_at = 0;
  std::optional<std::string> original_path{};  // the path when absent
  std::optional<int64_t> last_seen_at{};       // created_at when absent
  std::string status = "ACTIVE";
  std::optional<std::string> extension{};      // lower-cased extension of the path when absent
};

struct EventRow {
  EventType type = EventType::MODIFY;
  int64_t at = 0;
  std::optional<std::string> previous_path{};
  std::optional<std::string> new_path{};
  std::optional<std::string> snapshot_id{};
  std::optional<std::string> source_snapshot_id{};
  EventEvidence evidence = EventEvidence::WATCHER;
  std::optional<std::string> previous_snapshot_id{};
};

class HistoryBuilder {
 public:
  explicit HistoryBuilder(const Database& db) : db_(db) {}

  std::string project(const std::string& name);
  std::string file(const std::string& project_id, const FileRow& row);
  std::string snapshot(const std::string& file_id, const std::string& content_hash, int64_t created_at,
                       int64_t size = 100, bool stored = true, std::optional<std::string> extension = std::nullopt,
                       std::optional<std::string> mime_type = std::nullopt);
  std::string event(const std::string& project_id, const std::optional<std::string>& file_id, const EventRow& row);

  // Runs SQL against the archive (test set-up and hand edits).
  void exec(const std::string& sql);

 private:
  const Database& db_;
  int projects_ = 0;
};

// A 64-digit content hash made from a short label, so tests can name contents.
std::string hash_of(const std::string& label);

}  // namespace kelvoran::testing
