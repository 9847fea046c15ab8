#pragma once
// Giving an artifact custody: its source file's bytes are copied into the object store and the
// artifact becomes ARCHIVED, a holder of that object.
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The bytes are staged and hashed outside the database lock; then, in one transaction under one
// hold, the object file is confirmed present (staged again when it vanished), its row upserted as
// stored and the custody set, so a collection never sees the admitted object without its holder.
// Conflict "{name} has changed since KELVORAN measured it, ..." when the source no longer hashes
// to the artifact's content (read as at most one byte more than its size) or is no longer a
// regular file; NotFound "artifact {id}".
Status archive_artifact_bytes(const Database& database, const ObjectStore& store, std::string_view artifact_id,
                              const std::string& source_path);

}  // namespace kelvoran
