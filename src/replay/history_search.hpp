#pragma once
// Finds the tracked files of one project by any name they have carried: the current path, the
// first recorded path, every path a rename moved them away from, and the extension.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "database/records.hpp"

namespace kelvoran {

class HistoryCache;

struct SearchQuery {
  std::string project_id;
  std::string text;
  std::optional<std::string> extension;
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  std::optional<EventType> event_type;
  bool include_deleted = false;
  int64_t limit = 0;
};

enum class MatchedField { CURRENT_PATH, ORIGINAL_PATH, HISTORICAL_PATH, EXTENSION };
std::string_view matched_field_text(MatchedField field);

struct HistoryMatch {
  std::string file_id;
  std::string project_id;
  std::string current_path;
  FileStatus status = FileStatus::ACTIVE;
  std::string matched_text;
  MatchedField matched_field = MatchedField::CURRENT_PATH;
  std::optional<int64_t> matched_at;
  int64_t snapshot_count = 0;
  int64_t first_seen = 0;
  int64_t last_change = 0;
  std::optional<std::string> extension;
  bool operator==(const HistoryMatch&) const = default;
};

struct HistorySearchResult {
  std::vector<HistoryMatch> hits;
  bool truncated = false;
};

inline constexpr int64_t kMostSearchHits = 500;

// The LIKE pattern of a search text: "\", "%" and "_" escaped with "\", enclosed in "%".
std::string search_pattern(std::string_view text);

// Under the caller's lock hold. Without a cache, one statement as written for the database;
// with one, the same hits from the history mirror.
Result<HistorySearchResult> search_history(const DatabaseLock& lock, HistoryCache* cache, const SearchQuery& query);

Json serialize_search_result(const HistorySearchResult& result);

}  // namespace kelvoran
