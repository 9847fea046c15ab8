#pragma once
// The bytes an artifact names, read again to be looked at: from the object store for an ARCHIVED
// artifact, from its source file otherwise. Either way they are proved to hash to the artifact's
// content before anyone decodes them, so pixels shown or measured are always of the bytes measured.
#include <string>

#include "archaeology/artifact.hpp"
#include "core/cancel_watch.hpp"
#include "core/engine_error.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// ARCHIVED: ObjectMissing with the hash when the object is gone; Conflict "the stored object for
// {name} does not hash to its own identity, ..." when it hashes otherwise.
// ANALYSED: ObjectMissing "this artifact's bytes were never retained and it has no source path";
// the source is read once (at most 512 MiB, and one byte beyond byte_size); unreadable (a FIFO,
// a device or a folder in its place included) or of another size than byte_size is
// ObjectMissing "{name} is no longer readable, ..." or Conflict "{name} has changed since it was
// analysed, ..." (the file's final component as name). A source larger than 512 MiB is hashed by
// streaming and, still readable and unchanged, refused as Invalid "{name} is {size} bytes, more
// than ... can be held in memory, ...". The watch is asked between 1 MiB pieces of reading and
// hashing; a cancel seen ends it with stopped_by_cancel().
Result<std::string> read_artifact_bytes(const ObjectStore& store, const Artifact& artifact,
                                        const CancelWatch& cancel = no_cancel());

}  // namespace kelvoran
