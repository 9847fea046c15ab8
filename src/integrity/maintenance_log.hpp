#pragma once
// The account of what KELVORAN did to its own storage. Kept apart from the events table: a
// repair happened to the store, not to any watched file, so it never shows in a file's history.
// Rows are only ever inserted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "integrity/object_check.hpp"

namespace kelvoran {

// The 200 newest entries are listed when no identity is given.
inline constexpr int64_t kMaintenanceLogRecentLimit = 200;

// What a repair wants written. The states' payloads (bytes, digests, reasons) are not stored.
struct ObjectRepairRecord {
  std::string content_hash{};
  IntegrityKind problem = IntegrityKind::CORRUPT;
  std::optional<std::string> source{};  // the source's description, never a path
  IntegrityKind verification = IntegrityKind::UNVERIFIED;
  bool succeeded = false;
  int64_t at = 0;
  std::string id{};  // the row's id; a fresh one when empty
};

struct MaintenanceLogEntry {
  std::string id{};
  std::string content_hash{};
  std::string problem{};
  std::optional<std::string> source{};
  std::string verification{};
  bool succeeded = false;
  int64_t at = 0;
};

// Inserts one OBJECT_REPAIR row under one lock_database hold; the new "mnt_" id.
Result<std::string> record_object_repair(const Database& database, const ObjectRepairRecord& record);

// Every entry of one identity, or the 200 newest of the archive; newest first, ties by id.
Result<std::vector<MaintenanceLogEntry>> load_maintenance_log(const Database& database,
                                                              const std::optional<std::string>& content_hash);

// {"id","kind","content_hash","problem","source","verification","succeeded","at"}; kind is
// always "OBJECT_REPAIR", whatever the row says.
Json serialize_maintenance_entry(const MaintenanceLogEntry& entry);

}  // namespace kelvoran
