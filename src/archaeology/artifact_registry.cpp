#include "archaeology/artifact_registry.hpp"

#include <fmt/format.h>

namespace kelvoran {

const char* const ARTIFACT_COLUMNS =
    "id, content_hash, display_name, source_path, byte_size, custody, format, extension, width, height, "
    "discovered_at, analysed_at, analysis_version, fingerprint, container, snapshot_id";

std::string_view custody_text(Custody custody) { return custody == Custody::ARCHIVED ? "ARCHIVED" : "ANALYSED"; }

namespace {

constexpr const char* kColumnNames[] = {"id",       "content_hash", "display_name",  "source_path",
                                        "byte_size", "custody",      "format",        "extension",
                                        "width",     "height",       "discovered_at", "analysed_at",
                                        "analysis_version", "fingerprint", "container", "snapshot_id"};

EngineError column_error(int column, std::string_view wanted) {
  return database_error(fmt::format("artifacts column {} is not {}", kColumnNames[column], wanted));
}

Result<std::string> text_at(const Statement& row, int column) {
  if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) return fail(column_error(column, "text"));
  return row.column_text(column);
}

Result<std::optional<std::string>> optional_text_at(const Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::string>{};
  KV_ASSIGN(text, text_at(row, column));
  return std::optional<std::string>(std::move(text));
}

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

Result<Artifact> load_artifact(const DatabaseLock& db, std::string_view artifact_id) {
  KV_ASSIGN(statement, db.prepare(fmt::format("SELECT {} FROM artifacts WHERE id = ?1", ARTIFACT_COLUMNS)));
  KV_TRY(statement.bind_text(1, artifact_id));
  KV_ASSIGN(has_row, statement.step());
  if (!has_row) return fail(not_found(fmt::format("artifact {}", artifact_id)));
  return map_artifact_row(statement);
}

}  // namespace kelvoran
