#pragma once
// The whole life of every tracked file of a project: one lane per identity with its events and
// the metrics drawn from its events and versions. The reply holds every event of the project,
// so lanes keep their texts packed and the reply is written straight to JSON text, lane by
// lane, releasing each lane once written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran {

struct LaneEvent {
  int64_t timestamp = 0;
  uint32_t id_offset = 0;
  uint32_t id_length = 0;
  uint32_t snapshot_offset = 0;
  uint32_t snapshot_length = 0;
  uint32_t path_offset = 0;
  uint32_t path_length = 0;
  EventType event_type = EventType::MODIFY;
  EventEvidence evidence = EventEvidence::WATCHER;
  bool has_snapshot = false;
};

struct FileLaneMetrics {
  int64_t snapshot_count = 0;
  int64_t event_count = 0;
  int64_t modifications = 0;
  int64_t renames = 0;
  int64_t restores = 0;
  std::vector<std::string> aliases;
  int64_t first_seen = 0;
  int64_t last_change = 0;
  int64_t lifetime_ms = 0;
  int64_t logical_bytes = 0;
  int64_t distinct_versions = 0;
  int64_t reverted_versions = 0;
  std::optional<int64_t> deleted_at;
};

struct FileLane {
  std::string file_id;
  std::string current_path;
  std::string original_path;
  std::optional<std::string> extension;
  FileStatus status = FileStatus::ACTIVE;
  int64_t created_at = 0;
  FileLaneMetrics metrics;
  std::vector<LaneEvent> events;  // oldest first
  std::string texts;              // the events' ids, version ids and paths, packed

  std::string_view text(uint32_t offset, uint32_t length) const { return {texts.data() + offset, length}; }
};

struct ProjectEvolution {
  std::string project_id;
  int64_t start = 0;
  int64_t end = 0;
  std::vector<FileLane> lanes;
  int64_t total_events = 0;
};

// Three statements under the caller's one lock hold; `now` is the present instant.
Result<ProjectEvolution> build_project_evolution(const DatabaseLock& lock, std::string_view project_id, int64_t now);

// The reply's JSON text. Consumes the evolution: each lane is released once written, and the
// text's exact length is reserved first, so the reply is never held twice.
std::string write_project_evolution(ProjectEvolution&& evolution);
// The exact length of that text.
size_t evolution_json_length(const ProjectEvolution& evolution);

}  // namespace kelvoran
