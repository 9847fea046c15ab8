#pragma once
// The verified copy of an older-format database, made before it is migrated. A backup's final
// name always denotes a complete copy that passed "PRAGMA integrity_check" and reports the
// format it was taken from; a copy in progress carries ".partial".
#include <sqlite3.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

inline constexpr int64_t kBackupTargetFormat = 7;
inline constexpr size_t kBackupsKept = 3;

// Copies the open database with VACUUM INTO to "backups" beside it under
// "kelvoran-v{from}-to-v7-{stamp}[-{i}].db", syncs and verifies the copy, moves it into place and
// keeps the three newest backups. Returns the new backup's path. Reads the database, never
// changes it; on failure nothing is left behind.
Result<std::string> backup_before_upgrade(sqlite3* db, const std::string& database_path, int64_t from_version,
                                          int64_t stamp_ms);

// The folder "backups" in the database file's folder.
std::string backups_dir(const std::string& database_path);
std::string partial_path(const std::string& path);

// The first row of "PRAGMA integrity_check".
Result<std::string> check_backup_integrity(sqlite3* copy);
// "PRAGMA user_version".
Result<int64_t> read_backup_format(sqlite3* copy);

struct BackupEntry {
  std::string name;
  struct timespec modified {};  // 1970-01-01 when the system cannot give it
  std::string path;
};

// "kelvoran-v{digits}-to-v" then two or three "-"-separated digit groups, then ".db".
bool is_backup_file_name(std::string_view name);
// The entry when it is a backup: a UTF-8 name, a regular file itself (links not followed), a backup name.
std::optional<BackupEntry> backup_modified_time(const std::string& folder, const std::string& name);
// The backups in the folder, in listing order; none when it cannot be listed.
std::vector<BackupEntry> list_backups(const std::string& folder);

}  // namespace kelvoran
