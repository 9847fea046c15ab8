/*
 * Withdraws one preservation set by its id. The length check comes before any database work, and
 * the log line is written after the lock is released, so logging does not prolong the hold.
 */
#include "preservation/preservation_release.hpp"

#include <string>

#include "core/limits.hpp"
#include "logging/logger.hpp"
#include "preservation/records/preservation_store.hpp"

namespace kelvoran {

Result<bool> release_preservation(const Database& database, std::string_view id) {
  KV_TRY(check_text_length("id", id, kIdLimitBytes));
  bool deleted = false;
  {
    database.count_query();
    auto lock = lock_database(database);
    KV_ASSIGN(changed, delete_preservation_set(lock, id));
    deleted = changed;
  }
  if (deleted) log_info("kelvoran_lib::preservation", "withdrew a preservation", {{"id", std::string(id)}});
  return deleted;
}

}  // namespace kelvoran
