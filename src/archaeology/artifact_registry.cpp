/*
 * Moves artifacts between the artifacts table and Artifact values, and finds them by id, by
 * content or by recency. One column list serves the INSERT and the SELECTs, so its order, the
 * column numbers in map_artifact_row and the bind numbers in register_artifact have to change
 * together. Rows are read through map_artifact_row, which checks the type SQLite actually stored
 * before taking a value. A new row is read back through load_artifact, so the caller gets what the
 * table holds and not an echo of its input. Callers pass in the database lock and keep it for the
 * whole call.
 */
#include "archaeology/artifact_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "archaeology/fingerprint/archaeology_version.hpp"
#include "database/record_id.hpp"

namespace kelvoran {

// The position of a name here is its column number in map_artifact_row, counted from 0, and its
// parameter number in register_artifact, counted from 1: byte_size is column 4 and ?5.
const char* const ARTIFACT_COLUMNS =
    "id, content_hash, display_name, source_path, byte_size, custody, format, extension, width, height, "
    "discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id";

std::string_view custody_text(Custody custody) { return custody == Custody::ARCHIVED ? "ARCHIVED" : "ANALYSED"; }

namespace {

// Same order as ARTIFACT_COLUMNS, since column_error picks the name by column number; a name out
// of place would blame the wrong column.
constexpr const char* kColumnNames[] = {"id",       "content_hash", "display_name",  "source_path",
                                        "byte_size", "custody",      "format",        "extension",
                                        "width",     "height",       "discovered_at", "analysed_at",
                                        "analysis_version", "fingerprint", "container", "snapshot_id"};

EngineError column_error(int column, std::string_view wanted) {
  return database_error(fmt::format("artifacts column {} is not {}", kColumnNames[column], wanted));
}

// SQLite lets a column hold a value of another type and converts it on request, so the stored type
// is asked first. The question has to come before the read, because a conversion can leave the
// reported type undefined. NULL fails here too.
Result<std::string> text_at(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) return fail(column_error(column, "text"));
  return row.column_text(column);
}

// NULL is a good answer here and gives an empty optional; a value that is present but not text is
// still an error.
Result<std::optional<std::string>> optional_text_at(const Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::string>{};
  KV_ASSIGN(text, text_at(row, column));
  return std::optional<std::string>(std::move(text));
}

// A stored REAL or text value is refused, where a plain integer read would quietly turn it into a
// number, such as "abc" into 0.
Result<std::int64_t> integer_at(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_INTEGER) return fail(column_error(column, "an integer"));
  return row.column_int(column);
}

Result<std::optional<std::int64_t>> optional_integer_at(const Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::int64_t>{};
  KV_ASSIGN(value, integer_at(row, column));
  return std::optional<std::int64_t>(value);
}

}  // namespace

// The values are read into locals first and moved into the artifact once all have passed, so the
// first bad column ends the call with an error naming it.
Result<Artifact> map_artifact_row(const Statement& row) {
  Artifact a;
  KV_ASSIGN(id, text_at(row, 0));
  KV_ASSIGN(content_hash, text_at(row, 1));
  KV_ASSIGN(display_name, text_at(row, 2));
  KV_ASSIGN(source_path, optional_text_at(row, 3));
  KV_ASSIGN(byte_size, integer_at(row, 4));
  KV_ASSIGN(custody, text_at(row, 5));
  KV_ASSIGN(format, optional_text_at(row, 6));
  KV_ASSIGN(extension, optional_text_at(row, 7));
  KV_ASSIGN(width, optional_integer_at(row, 8));
  KV_ASSIGN(height, optional_integer_at(row, 9));
  KV_ASSIGN(discovered_at, integer_at(row, 10));
  KV_ASSIGN(analysed_at, integer_at(row, 11));
  KV_ASSIGN(analysis_version, integer_at(row, 12));
  KV_ASSIGN(fingerprint, text_at(row, 13));
  KV_ASSIGN(container, text_at(row, 14));
  KV_ASSIGN(snapshot_id, optional_text_at(row, 15));
  a.id = std::move(id);
  a.content_hash = std::move(content_hash);
  a.display_name = std::move(display_name);
  a.source_path = std::move(source_path);
  a.byte_size = byte_size;
  // Other text, even "archived" in lower case, reads as ANALYSED, and artifact_view then offers no
  // full_url for it.
  a.custody = custody == "ARCHIVED" ? Custody::ARCHIVED : Custody::ANALYSED;
  a.format = std::move(format);
  a.extension = std::move(extension);
  a.width = width;
  a.height = height;
  a.discovered_at = discovered_at;
  a.analysed_at = analysed_at;
  a.analysis_version = analysis_version;
  a.fingerprint = std::move(fingerprint);
  a.container = std::move(container);
  a.snapshot_id = std::move(snapshot_id);
  return a;
}

// A missing row is an error here, unlike the searches by content, which answer an empty optional.
// The id is bound as a parameter; just the fixed column list is formatted into the SQL.
Result<Artifact> load_artifact(const DatabaseLock& db, std::string_view artifact_id) {
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifacts WHERE id = ?1", ARTIFACT_COLUMNS)));
  KV_TRY(statement.bind_text(1, artifact_id));
  KV_ASSIGN(has_row, statement.step());
  if (!has_row) return fail(not_found(fmt::format("artifact {}", artifact_id)));
  return map_artifact_row(statement);
}

namespace {

// Takes at most one row from a statement that is already bound. No row is a success with an empty
// optional, so callers can tell "none" from a database failure.
Result<std::optional<Artifact>> first_artifact(Statement& statement) {
  KV_ASSIGN(has_row, statement.step());
  if (!has_row) return std::optional<Artifact>{};
  KV_ASSIGN(artifact, map_artifact_row(statement));
  return std::optional<Artifact>(std::move(artifact));
}

// An absent value is stored as NULL, which optional_text_at reads back as absent.
Status bind_optional_view(Statement& statement, int index, const std::optional<std::string_view>& value) {
  if (!value) return statement.bind_null(index);
  return statement.bind_text(index, *value);
}

Status bind_optional_side(Statement& statement, int index, const std::optional<std::uint32_t>& value) {
  if (!value) return statement.bind_null(index);
  return statement.bind_int(index, *value);
}

// `custody_clause` is pasted into the SQL, so it must be a fixed text from this code and never a
// caller's value; the hash and the version are bound. A content analysed only under another
// version counts as not found.
Result<std::optional<Artifact>> find_by_content(const DatabaseLock& db, std::string_view content_hash,
                                                std::string_view custody_clause) {
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifacts WHERE content_hash = ?1 AND analysis_version = ?2{} "
                                              "ORDER BY analysed_at DESC LIMIT 1",
                                              ARTIFACT_COLUMNS, custody_clause)));
  KV_TRY(statement.bind_text(1, content_hash));
  KV_TRY(statement.bind_int(2, ARCHAEOLOGY_VERSION));
  return first_artifact(statement);
}

}  // namespace

// Each bind number is one above the column number used in map_artifact_row. The fields of `a` are
// mostly views, so the texts behind them must stay alive until the call returns. No search for the
// same content is made here; a caller that wants to reuse an artifact looks for it first.
Result<Artifact> register_artifact(const DatabaseLock& db, const NewArtifact& a) {
  const RecordId id = new_record_id("art");
  KV_ASSIGN(statement, db.prepare(fmt::format("INSERT INTO artifacts ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
                                              "?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                                              ARTIFACT_COLUMNS)));
  KV_TRY(statement.bind_text(1, id));
  KV_TRY(statement.bind_text(2, a.content_hash));
  KV_TRY(statement.bind_text(3, a.display_name));
  KV_TRY(bind_optional_view(statement, 4, a.source_path));
  KV_TRY(statement.bind_int(5, a.byte_size));
  KV_TRY(statement.bind_text(6, custody_text(a.custody)));
  KV_TRY(bind_optional_view(statement, 7, a.format));
  KV_TRY(bind_optional_view(statement, 8, a.extension));
  KV_TRY(bind_optional_side(statement, 9, a.width));
  KV_TRY(bind_optional_side(statement, 10, a.height));
  KV_TRY(statement.bind_int(11, a.discovered_at));
  KV_TRY(statement.bind_int(12, a.analysed_at));
  KV_TRY(statement.bind_int(13, a.analysis_version));
  KV_TRY(statement.bind_text(14, a.fingerprint));
  KV_TRY(statement.bind_text(15, a.container));
  KV_TRY(bind_optional_view(statement, 16, a.snapshot_id));
  KV_TRY(statement.execute());
  return load_artifact(db, id);
}

Result<std::optional<Artifact>> find_artifact_by_content(const DatabaseLock& db, std::string_view content_hash) {
  return find_by_content(db, content_hash, "");
}

// The custody filter applies before the newest row is picked, so an older ARCHIVED artifact is
// found even when a later ANALYSED one exists for the same content.
Result<std::optional<Artifact>> find_archived_artifact_by_content(const DatabaseLock& db,
                                                                  std::string_view content_hash) {
  return find_by_content(db, content_hash, " AND custody = 'ARCHIVED'");
}

// The lower bound matters as much as the upper: SQLite takes a negative LIMIT as no limit at all.
// A request for -5 gives 1, and 9000 gives 500.
std::int64_t artifact_list_limit(std::optional<std::int64_t> requested) {
  if (!requested) return 60;
  return std::clamp<std::int64_t>(*requested, 1, 500);
}

// The limit is bound as given, so a number from outside should pass through artifact_list_limit
// first.
Result<std::vector<Artifact>> list_recent_artifacts(const DatabaseLock& db, std::int64_t limit) {
  KV_ASSIGN(statement, db.prepare(fmt::format(
                           "SELECT {} FROM artifacts ORDER BY discovered_at DESC, rowid DESC LIMIT ?1", ARTIFACT_COLUMNS)));
  KV_TRY(statement.bind_int(1, limit));
  std::vector<Artifact> artifacts;
  for (;;) {
    KV_ASSIGN(has_row, statement.step());
    if (!has_row) break;
    // One unreadable row fails the whole list; the artifacts gathered so far are dropped with it.
    KV_ASSIGN(artifact, map_artifact_row(statement));
    artifacts.push_back(std::move(artifact));
  }
  return artifacts;
}

}  // namespace kelvoran
