/*
 * Writes and reads the log of object repairs. A repair comes in as an ObjectRepairRecord, whose
 * states are stored as their text tags, and goes back out as a MaintenanceLogEntry that keeps
 * those tags as plain text. Both directions count one query and then hold the database lock until
 * they return. Reading gives the whole list or an error.
 */
#include "integrity/maintenance_log.hpp"

#include "database/record_id.hpp"

namespace kelvoran {
namespace {

// The order matters: read_entry picks columns by position, so 0 is id and 7 is at. Column 1, kind,
// is selected but not read back.
constexpr std::string_view kColumns = "id, kind, content_hash, problem, source, verification, succeeded, at";

// A null where text is required fails the whole read: no partial list is given.
Result<std::string> required_text(const Statement& stmt, int column) {
  if (stmt.is_null(column)) return fail(database_error("maintenance_log row has a null in a required column"));
  return stmt.column_text(column);
}

// Required texts are fetched and tested before the entry is filled in. Only source may be null,
// and it then stays an empty optional.
Result<MaintenanceLogEntry> read_entry(const Statement& stmt) {
  MaintenanceLogEntry entry;
  KV_ASSIGN(id, required_text(stmt, 0));
  KV_ASSIGN(hash, required_text(stmt, 2));
  KV_ASSIGN(problem, required_text(stmt, 3));
  KV_ASSIGN(verification, required_text(stmt, 5));
  if (stmt.is_null(6) || stmt.is_null(7)) {
    return fail(database_error("maintenance_log row has a null in a required column"));
  }
  entry.id = std::move(id);
  entry.content_hash = std::move(hash);
  entry.problem = std::move(problem);
  entry.source = stmt.column_optional_text(4);
  entry.verification = std::move(verification);
  entry.succeeded = stmt.column_int(6) != 0;
  entry.at = stmt.column_int(7);
  return entry;
}

}  // namespace

// The id may be chosen by the caller, so that a repair can use one id for its account on disk and
// for this row. It is returned in either case.
Result<std::string> record_object_repair(const Database& database, const ObjectRepairRecord& record) {
  const std::string id = record.id.empty() ? new_record_id("mnt") : record.id;
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare("INSERT INTO maintenance_log\n"
                               "(id, kind, content_hash, problem, source, verification, succeeded, at)\n"
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  KV_TRY(stmt.bind_text(1, id));
  KV_TRY(stmt.bind_text(2, "OBJECT_REPAIR"));
  KV_TRY(stmt.bind_text(3, record.content_hash));
  KV_TRY(stmt.bind_text(4, integrity_tag(record.problem)));
  KV_TRY(stmt.bind_optional_text(5, record.source));
  KV_TRY(stmt.bind_text(6, integrity_tag(record.verification)));
  KV_TRY(stmt.bind_int(7, record.succeeded ? 1 : 0));
  KV_TRY(stmt.bind_int(8, record.at));
  KV_TRY(stmt.execute());
  return id;
}

Result<std::vector<MaintenanceLogEntry>> load_maintenance_log(const Database& database,
                                                              const std::optional<std::string>& content_hash) {
  std::string sql = "SELECT " + std::string(kColumns) + " FROM maintenance_log";
  // Slot ?1 is the identity in one form and the row limit in the other, so the binding below must
  // branch the same way. One identity's entries come without a limit.
  sql += content_hash ? "\nWHERE content_hash = ?1 ORDER BY at DESC, id ASC" : " ORDER BY at DESC, id ASC LIMIT ?1";
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(sql));
  if (content_hash) {
    KV_TRY(stmt.bind_text(1, *content_hash));
  } else {
    KV_TRY(stmt.bind_int(1, kMaintenanceLogRecentLimit));
  }
  std::vector<MaintenanceLogEntry> entries;
  for (;;) {
    // A failing step ends the read with its error, and the rows gathered so far are dropped.
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    KV_ASSIGN(entry, read_entry(stmt));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json serialize_maintenance_entry(const MaintenanceLogEntry& entry) {
  Json out = Json::object();
  out["id"] = entry.id;
  out["kind"] = "OBJECT_REPAIR";
  out["content_hash"] = entry.content_hash;
  out["problem"] = entry.problem;
  out["source"] = entry.source ? Json(*entry.source) : Json(nullptr);
  out["verification"] = entry.verification;
  out["succeeded"] = entry.succeeded;
  out["at"] = entry.at;
  return out;
}

}  // namespace kelvoran
