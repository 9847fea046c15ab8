#pragma once
// Where and when one content was recorded: one Occurrence per snapshot holding the hash, with the
// path its file had at that moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "database/database.hpp"

namespace kelvoran {

inline constexpr int64_t kOccurrenceListLimit = 40;

struct Occurrence {
  std::string snapshot_id{};
  std::string project_id{};
  std::string project_name{};
  std::string file_id{};
  // The new_path of the file's latest RENAME at or before the snapshot's created_at, else the
  // file's original_path.
  std::string path_at_the_time{};
  std::string current_path{};
  bool file_deleted = false;
  int64_t recorded_at = 0;  // the snapshot's created_at
  int64_t size = 0;
  bool content_retained = false;  // the snapshot's bytes were kept in the store
  bool operator==(const Occurrence&) const = default;
};

struct OccurrenceList {
  std::vector<Occurrence> occurrences{};  // at most 40, oldest first
  int64_t total = 0;                      // every matching version
};

// The caller holds lock_database for the whole call, so the count and the list agree. With a
// project list, only those projects count; an empty list gives nothing without a query. The
// hash text is not checked: an unknown or malformed one simply matches nothing.
Result<OccurrenceList> list_content_occurrences(const DatabaseLock& db, std::string_view content_hash,
                                                const std::optional<std::vector<std::string>>& project_ids);

Json serialize_occurrence(const Occurrence& occurrence);

}  // namespace kelvoran
