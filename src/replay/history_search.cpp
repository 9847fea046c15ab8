/*
 * Answers a name search over one project in one of two ways: a single SQL statement, or an index
 * of folded names built from the history mirror. Both ways match names, apply the filters, rank by
 * kind of name, length and text, and hand up to one row more than the limit to a shared last step
 * that cuts and removes repeated files. A change to matching, filtering or ranking in one way has
 * to be made in the other too. The index is kept with the project's mirror and rebuilt when their
 * generations differ.
 */
#include "replay/history_search.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "core/utf8.hpp"
#include "replay/history_cache.hpp"

namespace kelvoran {
namespace {

// Gathers one row for each name that matches, so a file can appear several times, and joins the
// file's facts afterwards. The original path is left out when it equals the current one, which
// would otherwise match twice. A NULL in ?4 to ?7 turns that filter off. A file without events
// takes its created_at and last_seen_at as its first and last moments.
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

// The texts compared are the literals written in kSearch; the extension is what remains.
MatchedField parse_matched_field(std::string_view text) {
  if (text == "CURRENT_PATH") return MatchedField::CURRENT_PATH;
  if (text == "ORIGINAL_PATH") return MatchedField::ORIGINAL_PATH;
  if (text == "HISTORICAL_PATH") return MatchedField::HISTORICAL_PATH;
  return MatchedField::EXTENSION;
}

// A limit of 0, the default of a query, becomes 1, and 1000 becomes 500. The bound also keeps the
// later limit + 1 from overflowing.
int64_t clamped_limit(int64_t limit) { return std::clamp<int64_t>(limit, 1, kMostSearchHits); }

// Step 9 and 10: cut at the limit (noting the row beyond it), then keep each file's first hit.
HistorySearchResult finish(std::vector<HistoryMatch> rows, int64_t limit) {
  HistorySearchResult result;
  // Callers pass up to limit + 1 rows, so the extra row alone shows that more exist. The cut comes
  // before repeated files are dropped, so fewer hits than the limit can come back: with limit 2
  // and rows of files A, A, B, the result is truncated and holds A once.
  result.truncated = static_cast<int64_t>(rows.size()) > limit;
  if (result.truncated) rows.resize(static_cast<size_t>(limit));
  std::unordered_set<std::string> seen;
  for (auto& row : rows) {
    // The rows arrive in rank order, so the row kept for a file is its best match.
    if (!seen.insert(row.file_id).second) continue;
    result.hits.push_back(std::move(row));
  }
  return result;
}

// Binds the query to kSearch in its parameter order and reads the rows already ranked. The text
// has to be trimmed and the limit clamped by the caller.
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
  // One row beyond the limit is asked for, so that finish can tell whether the result was cut.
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

// SQLite's length() of a text: characters up to a first NUL, a lead byte taking its
// continuation bytes with it.
int64_t sqlite_text_length(std::string_view text) {
  int64_t n = 0;
  size_t i = 0;
  while (i < text.size() && text[i] != '\0') {
    ++n;
    const auto c = static_cast<unsigned char>(text[i++]);
    // A byte of 0xC0 or above starts a character and takes the continuation bytes after it; a
    // stray continuation byte counts as one character. The four bytes C3 A9 2E 63 therefore count
    // as 3.
    if (c >= 0xC0)
      while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return n;
}

// Only ASCII letters are folded, as in SQLite's default LIKE; bytes of longer characters pass
// unchanged.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Gives the stored counterpart of a queried type, whose value is the bit position tested in
// FileFacts::event_types.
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

}  // namespace

// Every name a file of the mirror has carried, folded and packed end to end, with what each
// filter needs per file; rebuilt when the mirror changes.
struct SearchIndex {
  // One searchable name of a file. Entries are appended as their names are packed, so offsets rise
  // strictly, which the binary search in matching_entries relies on. The text pointer refers to a
  // string held by the mirror, so an entry is usable only while that string stays in place.
  struct Entry {
    uint32_t offset;  // into folded
    uint32_t file;
    const std::string* text;  // the name as stored, in the mirror
    int64_t at;
    int64_t length;  // as SQLite's length() counts it
    MatchedField field;
    bool has_at;
  };
  struct FileFacts {
    int64_t first_seen;
    int64_t last_change;
    uint32_t event_types;  // one bit per StoredEventType
  };
  // The mirror's generation at the time of the build; a different value in the mirror marks the
  // index as out of date.
  uint64_t generation = 0;
  std::string folded;  // each name up to its first NUL, ASCII letters lower-cased, then a NUL
  std::vector<Entry> entries;
  // Parallel to the mirror's files: the same position stands for the same file.
  std::vector<FileFacts> facts;
};

namespace {

// Walks the files once, recording each file's facts and adding its names. An entry's file number
// is the position in both the files and the facts.
std::shared_ptr<const SearchIndex> build_search_index(const ProjectHistory& p) {
  auto index = std::make_shared<SearchIndex>();
  index->generation = p.generation;
  index->facts.reserve(p.files.size());
  auto add = [&](uint32_t file, const std::string& text, MatchedField field, std::optional<int64_t> at) {
    const auto offset = static_cast<uint32_t>(index->folded.size());
    for (const char c : text) {
      if (c == '\0') break;
      index->folded += fold(c);
    }
    // The NUL keeps a match from running from one name into the next, since a needle searched here
    // holds no NUL. The names "ab" and "cd" are packed as ab, NUL, cd, NUL, with offsets 0 and 3.
    index->folded += '\0';
    index->entries.push_back({offset, file, &text, at.value_or(0), sqlite_text_length(text), field, at.has_value()});
  };
  for (uint32_t i = 0; i < p.files.size(); ++i) {
    const auto& f = p.files[i];
    SearchIndex::FileFacts facts{f.created_at, f.last_seen_at, 0};
    // The events are taken to be in time order, so the first and last give the range without a
    // scan. A file without events keeps created_at and last_seen_at, as the SQL does.
    if (!f.events.empty()) {
      facts.first_seen = f.events.front().timestamp;
      facts.last_change = f.events.back().timestamp;
    }
    for (const auto& e : f.events) facts.event_types |= 1u << static_cast<unsigned>(e.type);
    index->facts.push_back(facts);
    add(i, f.current_path, MatchedField::CURRENT_PATH, std::nullopt);
    if (f.original_path != f.current_path) add(i, f.original_path, MatchedField::ORIGINAL_PATH, f.created_at);
    for (const auto& e : f.events) {
      // Only a rename's index refers to an entry in p.renames, so other types must be passed over
      // before it is used.
      if (e.type != StoredEventType::RENAME) continue;
      const auto& previous = p.renames[e.rename].previous_path;
      if (previous) add(i, *previous, MatchedField::HISTORICAL_PATH, e.timestamp);
    }
    if (f.extension) add(i, *f.extension, MatchedField::EXTENSION, std::nullopt);
  }
  return index;
}

bool passes_filters(const MirroredFile& f, const SearchIndex::FileFacts& facts, const SearchQuery& q) {
  if (!q.include_deleted && f.status != StoredStatus::ACTIVE) return false;
  // A file without an extension differs from any requested one and is dropped here, as NULL fails
  // the comparison in SQL.
  if (q.extension && f.extension != q.extension) return false;
  // The range test is one of overlap: a file last changed at 50 fails from = 60, and one first
  // seen at 90 fails to = 80, but a file active from 50 to 90 passes both.
  if (q.from && facts.last_change < *q.from) return false;
  if (q.to && facts.first_seen > *q.to) return false;
  if (q.event_type && !(facts.event_types & (1u << static_cast<unsigned>(stored_type_of(*q.event_type))))) return false;
  return true;
}

// The entries whose names match the search text as LIKE with its pattern would. For a text of
// ASCII characters other than NUL, that is a substring search folding the ASCII letters (an
// ASCII byte is always a whole character to LIKE, and LIKE reads a name up to a first NUL);
// for any other text, SQLite's own matcher decides.
std::vector<uint32_t> matching_entries(const SearchIndex& index, std::string_view text) {
  std::vector<uint32_t> found;
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x80;
  });
  // The folded block cannot stand in for LIKE here, so each stored name is tested one by one with
  // the escaped pattern.
  if (!plain) {
    const std::string pattern = search_pattern(text);
    for (uint32_t k = 0; k < index.entries.size(); ++k)
      if (sqlite3_strlike(pattern.c_str(), index.entries[k].text->c_str(), '\\') == 0) found.push_back(k);
    return found;
  }
  std::string needle(text);
  for (char& c : needle) c = fold(c);
  const std::string_view hay = index.folded;
  // The searcher holds iterators into the needle, so the needle must be folded first and then stay
  // unchanged while the searcher is in use.
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  auto from = hay.begin();
  while (from != hay.end()) {
    const auto hit = std::search(from, hay.end(), searcher);
    if (hit == hay.end()) break;
    const auto offset = static_cast<uint32_t>(hit - hay.begin());
    // Finds the first name that starts after the hit; the one before it contains the hit. With
    // offsets 0, 5 and 9, a hit at 6 gives the entry at 9, so the match is entry 1 and the search
    // goes on from 9.
    auto entry = std::upper_bound(index.entries.begin(), index.entries.end(), offset,
                                  [](uint32_t o, const SearchIndex::Entry& e) { return o < e.offset; });
    const auto k = static_cast<uint32_t>(entry - index.entries.begin() - 1);
    found.push_back(k);
    // On to the next name: one hit per name.
    from = entry == index.entries.end() ? hay.end() : hay.begin() + entry->offset;
  }
  return found;
}

// Filters the matching entries, ranks them and copies the leading ones into rows. The generation
// is checked before the index is used, since its entries point into the mirror's strings.
Result<HistorySearchResult> search_in_mirror(const DatabaseLock& lock, HistoryCache& cache, const SearchQuery& q,
                                             std::string_view trimmed, int64_t limit) {
  KV_ASSIGN(p, cache.detailed(lock, q.project_id));
  if (!p->search_index || p->search_index->generation != p->generation) p->search_index = build_search_index(*p);
  const SearchIndex& index = *p->search_index;
  std::vector<uint32_t> candidates;
  for (const uint32_t k : matching_entries(index, trimmed)) {
    const uint32_t file = index.entries[k].file;
    if (passes_filters(p->files[file], index.facts[file], q)) candidates.push_back(k);
  }
  // Repeats the SQL ordering: MatchedField is declared in the rank order of the CASE, and
  // comparing std::string goes by unsigned bytes, as SQLite's BINARY collation does.
  const auto before = [&](uint32_t x, uint32_t y) {
    const auto& a = index.entries[x];
    const auto& b = index.entries[y];
    if (a.field != b.field) return a.field < b.field;
    if (a.length != b.length) return a.length < b.length;
    return *a.text < *b.text;
  };
  // Only the leading limit + 1 candidates need sorting: with 10,000 candidates and a limit of 50,
  // 51 are put in order and the rest dropped.
  const size_t wanted = std::min<size_t>(candidates.size(), static_cast<size_t>(limit + 1));
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(wanted), candidates.end(), before);
  candidates.resize(wanted);
  std::vector<HistoryMatch> rows;
  for (const uint32_t k : candidates) {
    const auto& c = index.entries[k];
    const auto& f = p->files[c.file];
    HistoryMatch m;
    m.file_id = f.id;
    m.project_id = q.project_id;
    m.current_path = f.current_path;
    m.status = f.status == StoredStatus::DELETED ? FileStatus::DELETED : FileStatus::ACTIVE;
    m.matched_text = *c.text;
    m.matched_field = c.field;
    // The flag, not the value, tells whether there is a time, because an absent one is stored as 0
    // and 0 could be a real timestamp.
    if (c.has_at) m.matched_at = c.at;
    m.snapshot_count = static_cast<int64_t>(f.snapshots.size());
    m.first_seen = index.facts[c.file].first_seen;
    m.last_change = index.facts[c.file].last_change;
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
    // Without the escape, "%" and "_" in the text would act as wildcards. For example, a_b%
    // becomes %a\_b\%%, whose outer "%" signs are the only wildcards left.
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

Result<HistorySearchResult> search_history(const DatabaseLock& lock, HistoryCache* cache, const SearchQuery& query) {
  const auto trimmed = trim_white_space(query.text);
  // A blank text would give the pattern "%%", which matches every name, so it returns no hits
  // before either way of searching is tried.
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
    // An absent value is written as null rather than left out, so each hit has the same members.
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
