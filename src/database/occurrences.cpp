/*
 * Finds the snapshots that hold one content hash and reports each with its file, its project and
 * the path it had then. The same base query is used twice: wrapped in COUNT(*) for the full total,
 * then ordered and limited for the rows returned. The optional project filter is added to both, so
 * total can exceed the number of occurrences but always describes the same selection.
 */
#include "database/occurrences.hpp"

#include <fmt/format.h>

namespace kelvoran {
namespace {

// The text ends inside its WHERE clause so that callers can append further AND terms. Both joins
// are inner, so a snapshot without its file or project row is left out. Among renames with equal
// timestamps the highest rowid wins, and COALESCE falls back to original_path when no rename is
// old enough. map_occurrence_row reads these columns by position, so the two must change together.
constexpr const char* kBase =
    "\nSELECT s.id,\n"
    "       p.id,\n"
    "       p.name,\n"
    "       f.id,\n"
    "       COALESCE((\n"
    "           SELECT e.new_path FROM events e\n"
    "            WHERE e.file_id = f.id\n"
    "              AND e.event_type = 'RENAME'\n"
    "              AND e.timestamp <= s.created_at\n"
    "            ORDER BY e.timestamp DESC, e.rowid DESC LIMIT 1\n"
    "       ), f.original_path) AS path_at_the_time,\n"
    "       f.current_path,\n"
    "       f.status,\n"
    "       s.created_at,\n"
    "       s.size,\n"
    "       s.stored\n"
    "  FROM snapshots s\n"
    "  JOIN files f ON f.id = s.file_id\n"
    "  JOIN projects p ON p.id = f.project_id\n"
    " WHERE s.content_hash = ?1";

// Numbers the parameters from first: a count of 3 with first 2 gives "?2, ?3, ?4".
std::string placeholders(size_t count, int first) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("?{}", first + static_cast<int>(i));
  }
  return out;
}

// first must equal the one given to placeholders for the same statement, or ids land on other
// parameters.
Status bind_ids(Statement& stmt, const std::vector<std::string>& ids, int first) {
  for (size_t i = 0; i < ids.size(); ++i) KV_TRY(stmt.bind_text(first + static_cast<int>(i), ids[i]));
  return {};
}

Occurrence map_occurrence_row(const Statement& row) {
  return Occurrence{
      .snapshot_id = row.column_text(0),
      .project_id = row.column_text(1),
      .project_name = row.column_text(2),
      .file_id = row.column_text(3),
      .path_at_the_time = row.column_text(4),
      .current_path = row.column_text(5),
      .file_deleted = row.column_text(6) == "DELETED",
      .recorded_at = row.column_int(7),
      .size = row.column_int(8),
      .content_retained = row.column_int(9) != 0,
  };
}

}  // namespace

Result<OccurrenceList> list_content_occurrences(const DatabaseLock& db, std::string_view content_hash,
                                                const std::optional<std::vector<std::string>>& project_ids) {
  if (project_ids && project_ids->empty()) return OccurrenceList{};
  const std::string base = kBase;
  std::string count_sql;
  std::string list_sql;
  if (!project_ids) {
    count_sql = "SELECT COUNT(*) FROM (" + base + ")";
    list_sql = base + " ORDER BY s.created_at ASC, s.rowid ASC LIMIT ?2";
  } else {
    // The ids start at ?2 here but at ?3 in the list query, where ?2 is already the row limit.
    count_sql = "SELECT COUNT(*) FROM (" + base + " AND p.id IN (" + placeholders(project_ids->size(), 2) + "))";
    list_sql = base + " AND p.id IN (" + placeholders(project_ids->size(), 3) +
               ") ORDER BY s.created_at ASC, s.rowid ASC LIMIT ?2";
  }

  OccurrenceList result;
  {
    KV_ASSIGN(count, db.prepare(count_sql));
    KV_TRY(count.bind_text(1, content_hash));
    if (project_ids) KV_TRY(bind_ids(count, *project_ids, 2));
    KV_ASSIGN(row, count.step());
    result.total = row ? count.column_int(0) : 0;
  }
  KV_ASSIGN(list, db.prepare(list_sql));
  KV_TRY(list.bind_text(1, content_hash));
  KV_TRY(list.bind_int(2, kOccurrenceListLimit));
  if (project_ids) KV_TRY(bind_ids(list, *project_ids, 3));
  // The row is mapped before the next step, which moves the statement on to another row.
  for (;;) {
    KV_ASSIGN(row, list.step());
    if (!row) break;
    result.occurrences.push_back(map_occurrence_row(list));
  }
  return result;
}

Json serialize_occurrence(const Occurrence& occurrence) {
  Json out = Json::object();
  out["snapshot_id"] = occurrence.snapshot_id;
  out["project_id"] = occurrence.project_id;
  out["project_name"] = occurrence.project_name;
  out["file_id"] = occurrence.file_id;
  out["path_at_the_time"] = occurrence.path_at_the_time;
  out["current_path"] = occurrence.current_path;
  out["file_deleted"] = occurrence.file_deleted;
  out["recorded_at"] = occurrence.recorded_at;
  out["size"] = occurrence.size;
  out["content_retained"] = occurrence.content_retained;
  return out;
}

}  // namespace kelvoran
