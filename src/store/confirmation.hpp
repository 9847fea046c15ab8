#pragma once
// Writing a holder of stored bytes only while the object is confirmed present, within one hold
// of the database lock (garbage collection deletes objects only under that lock).
#include <functional>
#include <string_view>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/admission.hpp"

namespace kelvoran {

class ObjectStore;

// Runs inside the lock_database hold of store_or_confirm_under_lock, after the object was
// confirmed present. Writes the rows that hold the bytes (a snapshot, an artifact, ...) and must
// commit them before it returns: once the lock is released, garbage collection may remove any
// object that no committed row holds.
using HolderWriter = std::function<Status(const DatabaseLock& db, const ObjectAdmission& admission)>;

// The one safe way to create a holder of stored bytes. Makes sure the object for expected_hash
// is in the store (copying the source in outside the database lock when it is not), then takes
// lock_database and, within that same hold, confirms that the object file is still there before
// calling write_holder. Garbage collection deletes objects only under lock_database, so a holder
// is never written for bytes that are gone. When the object vanished between admission and the
// lock, the copy is made again (a few times at most; then IoAt on the object's path).
// Conflict when the source's bytes no longer hash to expected_hash; write_holder's error is
// returned as is.
Result<ObjectAdmission> store_or_confirm_under_lock(const Database& database, const ObjectStore& store,
                                                    const SourceFile& source, std::string_view expected_hash,
                                                    const HolderWriter& write_holder);

}  // namespace kelvoran
