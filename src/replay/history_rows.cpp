/*
 * Turns the current row of a prepared statement into a mirrored file, version or event. Columns
 * are read by fixed position, so the column lists in the header and the numbers here have to
 * change together. An event finds its file through the project's file index, which must be filled
 * before event rows are added.
 */
#include "replay/history_rows.hpp"

#include "database/statement.hpp"

namespace kelvoran::history_rows {

// The text is fetched before its byte count, because SQLite may first convert the value and the
// count has to be that of the converted text. NULL gives an empty view. The view points into the
// statement's memory and ends with the next step, reset or finalize.
std::string_view column_view(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(s, column))};
}

std::optional<std::string> column_optional(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return std::string(column_view(s, column));
}

std::optional<std::string_view> column_optional_view(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return column_view(s, column);
}

// Equal timestamps fall back to the rowid, so two different events of one table never compare as
// equal.
bool event_before(const MirroredEvent& a, const MirroredEvent& b) {
  return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.rowid < b.rowid;
}

bool snapshot_before(const MirroredSnapshot& a, const MirroredSnapshot& b) {
  return earlier_version(a.created_at, a.rowid, b.created_at, b.rowid);
}

void read_file_columns(sqlite3_stmt* s, int first, MirroredFile& file) {
  file.rowid = sqlite3_column_int64(s, first);
  file.id = std::string(column_view(s, first + 1));
  file.current_path = std::string(column_view(s, first + 2));
  file.original_path = std::string(column_view(s, first + 3));
  file.extension = column_optional(s, first + 4);
  file.created_at = sqlite3_column_int64(s, first + 5);
  file.last_seen_at = sqlite3_column_int64(s, first + 6);
  file.status = stored_status(column_view(s, first + 7));
}

// The file id in column 1 is not read here; a caller that has to place the version under its file
// reads it itself.
MirroredSnapshot read_snapshot_columns(sqlite3_stmt* s, ProjectHistory& texts) {
  MirroredSnapshot snap;
  snap.rowid = sqlite3_column_int64(s, 0);
  snap.id = std::string(column_view(s, 2));
  snap.content = texts.intern_content(column_view(s, 3));
  snap.size = sqlite3_column_int64(s, 4);
  snap.mime_type = texts.intern_label(column_optional_view(s, 5));
  snap.extension = texts.intern_label(column_optional_view(s, 6));
  snap.stored = sqlite3_column_int64(s, 7) != 0;
  snap.created_at = sqlite3_column_int64(s, 8);
  return snap;
}

MirroredEvent read_event_columns(sqlite3_stmt* s, std::vector<MirroredRename>& renames) {
  MirroredEvent event;
  event.rowid = sqlite3_column_int64(s, 0);
  event.type = stored_event_type(column_view(s, 3));
  event.timestamp = sqlite3_column_int64(s, 4);
  event.evidence = stored_evidence(column_view(s, 5));
  event.has_snapshot = sqlite3_column_int64(s, 6) != 0;
  if (event.type == StoredEventType::RENAME) {
    // The index is taken before the append, so it is the new entry's position: with three renames
    // stored, it is 3.
    event.rename = static_cast<uint32_t>(renames.size());
    renames.push_back({column_optional(s, 7), column_optional(s, 8)});
  }
  return event;
}

uint32_t event_file(sqlite3_stmt* s, const ProjectHistory& project) {
  if (sqlite3_column_type(s, 2) == SQLITE_NULL) return kNoEntry;
  const auto found = project.file_index.find(column_view(s, 2));
  return found == project.file_index.end() ? kNoEntry : found->second;
}

uint32_t add_event_row(sqlite3_stmt* s, ProjectHistory& project) {
  const uint32_t file = event_file(s, project);
  // A row of no mirrored file is skipped before it is read, so its rename paths are not stored
  // either. Events go on at the end, so a file's events stand in the order the rows are fed in.
  if (file != kNoEntry) project.files[file].events.push_back(read_event_columns(s, project.renames));
  return file;
}

Result<int64_t> highest_rowid(sqlite3* db, const char* table) {
  // The table name is joined into the SQL as it stands, since SQLite binds values but not
  // identifiers.
  KV_ASSIGN(s, Statement::prepare(db, std::string("SELECT MAX(rowid) FROM ") + table));
  KV_ASSIGN(row, s.step());
  return row ? s.column_int(0) : 0;
}

}  // namespace kelvoran::history_rows
