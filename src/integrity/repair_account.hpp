#pragma once
// A repair's account kept on disk while its replacement becomes visible. The maintenance-log row
// can only be written once the replaced object has been verified again, which for a large object
// takes a while after the rename; a repair killed in between would have changed the store with
// no account of it. So the account is written, and made durable, into the store's ".repairs"
// folder before the rename, and removed once its row is in the log. At the next start every
// account still there whose object now verifies becomes its row; the others describe
// replacements that never became visible and are dropped.
#include <cstdint>
#include <string>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "integrity/maintenance_log.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The folder of pending accounts below the objects folder.
std::string pending_repairs_folder(const std::string& objects_root);

// Writes the account (its id must be set) and syncs it and its folder; the account's path.
Result<std::string> write_pending_repair(const std::string& objects_root, const ObjectRepairRecord& record);

// Drops an account once its row is written; a failure to remove it is only logged.
void drop_pending_repair(const std::string& account_path);

// At start-up, before anything else writes the log: every pending account whose object verifies
// and whose row is not in the log is recorded (VERIFIED, succeeded, at the time it was written);
// every account is then dropped. The number of rows recorded; a database failure leaves the
// remaining accounts for the next start.
Result<uint64_t> record_pending_repairs(const Database& database, const ObjectStore& store);

}  // namespace kelvoran
