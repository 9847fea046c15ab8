#include "replay/history_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/utf8.hpp"
#include "replay/history_cache.hpp"

namespace kelvoran {
namespace {

constexpr const char* kSearch = R"SQL(
WITH hits AS (
  SELECT f.id AS file_id, f.current_path AS matched_text, 'CURRENT_PATH' AS field, NULL AS matched_at
  FROM files f
  WHERE f.project_id = ?1 AND f.current_path LIKE ?2 ESCAPE '\'
  UNION ALL
  SELECT f.id, f.original_path, 'ORIGINAL_PATH', f.created_at
  FROM files f
  WHERE f.project_id = ?1 AND f.original_path LIKE ?2 ESCAPE '\' AND f.original_path <> f.current_path
  UNION ALL
  SELECT e.file_id, e.previous_path, 'HISTORICAL_PATH', e.timestamp
  FROM events e
  WHERE e.project_id = ?1 AND e.event_type = 'RENAME' AND e.previous_path IS NOT NULL
    AND e.file_id IS NOT NULL AND e.previous_path LIKE ?2 ESCAPE '\'
  UNION ALL
  SELECT f.id, f.extension, 'EXTENSION', NULL
  FROM files f
  WHERE f.project_id = ?1 AND f.extension IS NOT NULL AND f.extension LIKE ?2 ESCAPE '\'
)
SELECT h.file_id, h.matched_text, h.field, h.matched_at, f.current_path, f.status, f.extension,
  (SELECT COUNT(*) FROM snapshots s WHERE s.file_id = f.id),
  COALESCE((SELECT MIN(e.timestamp) FROM events e WHERE e.file_id = f.id), f.created_at),
  COALESCE((SELECT MAX(e.timestamp) FROM events e WHERE e.file_id = f.id), f.last_seen_at)
FROM hits h
JOIN files f ON f.id = h.file_id
WHERE (?3 = 1 OR f.status = 'ACTIVE')
  AND (?4 IS NULL OR f.extension = ?4)
  AND (?5 IS NULL OR COALESCE((SELECT MAX(e.timestamp) FROM events e WHERE e.file_id = f.id), f.last_seen_at) >= ?5)
  AND (?6 IS NULL OR COALESCE((SELECT MIN(e.timestamp) FROM events e WHERE e.file_id = f.id), f.created_at) <= ?6)
  AND (?7 IS NULL OR EXISTS (SELECT 1 FROM events e WHERE e.file_id = f.id AND e.event_type = ?7))
ORDER BY CASE h.field WHEN 'CURRENT_PATH' THEN 0 WHEN 'ORIGINAL_PATH' THEN 1 WHEN 'HISTORICAL_PATH' THEN 2 ELSE 3 END,
  length(h.matched_text), h.matched_text
LIMIT ?8
)SQL";

MatchedField parse_matched_field(std::string_view text) {
  if (text == "CURRENT_PATH") return MatchedField::CURRENT_PATH;
  if (text == "ORIGINAL_PATH") return MatchedField::ORIGINAL_PATH;
  if (text == "HISTORICAL_PATH") return MatchedField::HISTORICAL_PATH;
  return MatchedField::EXTENSION;
}

int64_t clamped_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kMostSearchHits); }

// Step 9 and 10: cut at the limit (noting the row beyond it), then keep each file's first hit.
HistorySearchResult finish(std::vector<HistoryMatch> rows, int64_t limit) {
  HistorySearchResult result;
  result.truncated = static_cast<int64_t>(rows.size()) > limit;
  if (result.truncated) rows.resize(static_cast<size_t>(limit));
  std::unordered_set<std::string> seen;
  for (auto& row : rows) {
    if (!seen.insert(row.file_id).second) continue;
    result.hits.push_back(std::move(row));
  }
  return result;
}

Result<HistorySearchResult> search_in_database(const DatabaseLock& lock, const SearchQuery& q,
                                               std::string_view trimmed, int64_t limit) {
  KV_ASSIGN(s, lock.prepare(kSearch));
  KV_TRY(s.bind_text(1, q.project_id));
  KV_TRY(s.bind_text(2, search_pattern(trimmed)));
  KV_TRY(s.bind_int(3, q.include_deleted ? 1 : 0));
  KV_TRY(s.bind_optional_text(4, q.extension));
  KV_TRY(s.bind_optional_int(5, q.from));
  KV_TRY(s.bind_optional_int(6, q.to));
  if (q.event_type) KV_TRY(s.bind_text(7, event_type_text(*q.event_type)));
  else KV_TRY(s.bind_null(7));
  KV_TRY(s.bind_int(8, limit + 1));
  std::vector<HistoryMatch> rows;
  for (;;) {
    KV_ASSIGN(row, s.step());
    if (!row) break;
    HistoryMatch m;
    m.file_id = s.column_text(0);
    m.project_id = q.project_id;
    m.matched_text = s.column_text(1);
    m.matched_field = parse_matched_field(s.column_text(2));
    m.matched_at = s.column_optional_int(3);
    m.current_path = s.column_text(4);
    m.status = parse_file_status(s.column_text(5));
    m.extension = s.column_optional_text(6);
    m.snapshot_count = s.column_int(7);
    m.first_seen = s.column_int(8);
    m.last_change = s.column_int(9);
    rows.push_back(std::move(m));
  }
  return finish(std::move(rows), limit);
}

// --- the same hits from the mirror ----------------------------------------------------------

// LIKE with the search pattern: for a text of ASCII characters only, a substring search that
// folds the ASCII letters (an ASCII byte is always a whole character to LIKE); otherwise
// SQLite's own matcher. Either way the value is read as LIKE reads it, up to a first NUL.
class Matcher {
 public:
  explicit Matcher(std::string_view text) : needle_(text), pattern_(search_pattern(text)) {
    ascii_ = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    for (char& c : needle_) c = fold(c);
  }

  bool matches(std::string_view value) const {
    const auto nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    if (!ascii_) return sqlite3_strlike(pattern_.c_str(), std::string(value).c_str(), '\\') == 0;
    if (value.size() < needle_.size()) return false;
    const char first = needle_[0];
    for (size_t i = 0; i + needle_.size() <= value.size(); ++i) {
      if (fold(value[i]) != first) continue;
      size_t k = 1;
      while (k < needle_.size() && fold(value[i + k]) == needle_[k]) ++k;
      if (k == needle_.size()) return true;
    }
    return false;
  }

 private:
  static char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
  std::string needle_;
  std::string pattern_;
  bool ascii_ = true;
};

// SQLite's length() of a text: characters up to a first NUL, a lead byte taking its
// continuation bytes with it.
int64_t sqlite_text_length(std::string_view text) {
  int64_t n = 0;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    ++n;
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return n;
}

struct Candidate {
  uint32_t file;
  MatchedField field;
  std::string_view text;
  int64_t length;
  std::optional<int64_t> at;
};

bool candidate_before(const Candidate& a, const Candidate& b) {
  if (a.field != b.field) return a.field < b.field;
  if (a.length != b.length) return a.length < b.length;
  return a.text < b.text;
}

StoredEventType stored_type_of(EventType type) {
  switch (type) {
    case EventType::CREATE: return StoredEventType::CREATE;
    case EventType::MODIFY: return StoredEventType::MODIFY;
    case EventType::DELETE: return StoredEventType::DELETE;
    case EventType::RENAME: return StoredEventType::RENAME;
    case EventType::RESTORE: return StoredEventType::RESTORE;
  }
  return StoredEventType::OTHER;
}

int64_t first_seen_of(const MirroredFile& f) { return f.events.empty() ? f.created_at : f.events.front().timestamp; }
int64_t last_change_of(const MirroredFile& f) { return f.events.empty() ? f.last_seen_at : f.events.back().timestamp; }

bool passes_filters(const MirroredFile& f, const SearchQuery& q) {
  if (!q.include_deleted && f.status != StoredStatus::ACTIVE) return false;
  if (q.extension && f.extension != q.extension) return false;
  if (q.from && last_change_of(f) < *q.from) return false;
  if (q.to && first_seen_of(f) > *q.to) return false;
  if (q.event_type) {
    const auto wanted = stored_type_of(*q.event_type);
    if (std::none_of(f.events.begin(), f.events.end(), [&](const MirroredEvent& e) { return e.type == wanted; }))
      return false;
  }
  return true;
}

Result<HistorySearchResult> search_in_mirror(const DatabaseLock& lock, HistoryCache& cache, const SearchQuery& q,
                                             std::string_view trimmed, int64_t limit) {
  KV_ASSIGN(p, cache.detailed(lock, q.project_id));
  const Matcher matcher(trimmed);
  std::vector<Candidate> candidates;
  for (uint32_t i = 0; i < p->files.size(); ++i) {
    const auto& f = p->files[i];
    const size_t before = candidates.size();
    if (matcher.matches(f.current_path))
      candidates.push_back({i, MatchedField::CURRENT_PATH, f.current_path, 0, std::nullopt});
    if (f.original_path != f.current_path && matcher.matches(f.original_path))
      candidates.push_back({i, MatchedField::ORIGINAL_PATH, f.original_path, 0, f.created_at});
    for (const auto& e : f.events) {
      if (e.type != StoredEventType::RENAME) continue;
      const auto& previous = p->renames[e.rename].previous_path;
      if (previous && matcher.matches(*previous))
        candidates.push_back({i, MatchedField::HISTORICAL_PATH, *previous, 0, e.timestamp});
    }
    if (f.extension && matcher.matches(*f.extension))
      candidates.push_back({i, MatchedField::EXTENSION, *f.extension, 0, std::nullopt});
    if (candidates.size() > before && !passes_filters(f, q)) candidates.resize(before);
  }
  for (auto& c : candidates) c.length = sqlite_text_length(c.text);
  const size_t wanted = std::min<size_t>(candidates.size(), static_cast<size_t>(limit + 1));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(wanted), candidates.end(),
                    candidate_before);
  candidates.resize(wanted);
  std::vector<HistoryMatch> rows;
  for (const auto& c : candidates) {
    const auto& f = p->files[c.file];
    HistoryMatch m;
    m.file_id = f.id;
    m.project_id = q.project_id;
    m.current_path = f.current_path;
    m.status = f.status == StoredStatus::DELETED ? FileStatus::DELETED : FileStatus::ACTIVE;
    m.matched_text = std::string(c.text);
    m.matched_field = c.field;
    m.matched_at = c.at;
    m.snapshot_count = static_cast<int64_t>(f.snapshots.size());
    m.first_seen = first_seen_of(f);
    m.last_change = last_change_of(f);
    m.extension = f.extension;
    rows.push_back(std::move(m));
  }
  return finish(std::move(rows), limit);
}

}  // namespace

std::string_view matched_field_text(MatchedField field) {
  switch (field) {
    case MatchedField::CURRENT_PATH: return "CURRENT_PATH";
    case MatchedField::ORIGINAL_PATH: return "ORIGINAL_PATH";
    case MatchedField::HISTORICAL_PATH: return "HISTORICAL_PATH";
    case MatchedField::EXTENSION: return "EXTENSION";
  }
  return "EXTENSION";
}

std::string search_pattern(std::string_view text) {
  std::string pattern = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Result<HistorySearchResult> search_history(const DatabaseLock& lock, HistoryCache* cache, const SearchQuery& query) {
  const auto trimmed = trim_white_space(query.text);
  if (trimmed.empty()) return HistorySearchResult{};
  const int64_t limit = clamped_limit(query.limit);
  if (cache) return search_in_mirror(lock, *cache, query, trimmed, limit);
  return search_in_database(lock, query, trimmed, limit);
}

Json serialize_search_result(const HistorySearchResult& result) {
  Json hits = Json::array();
  for (const auto& m : result.hits) {
    Json j = Json::object();
    j["file_id"] = m.file_id;
    j["project_id"] = m.project_id;
    j["current_path"] = m.current_path;
    j["status"] = file_status_text(m.status);
    j["matched_text"] = m.matched_text;
    j["matched_field"] = matched_field_text(m.matched_field);
    j["matched_at"] = m.matched_at ? Json(*m.matched_at) : Json(nullptr);
    j["snapshot_count"] = m.snapshot_count;
    j["first_seen"] = m.first_seen;
    j["last_change"] = m.last_change;
    j["extension"] = m.extension ? Json(*m.extension) : Json(nullptr);
    hits.push_back(std::move(j));
  }
  Json j = Json::object();
  j["hits"] = std::move(hits);
  j["truncated"] = result.truncated;
  return j;
}

}  // namespace kelvoran
