#include "archaeology/artifact_archiving.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "archaeology/artifact_registry.hpp"
#include "core/clock.hpp"
#include "database/object_rows.hpp"

namespace kelvoran {

Status archive_artifact_bytes(const Database& database, const ObjectStore& store, std::string_view artifact_id,
                              const std::string& source_path) {
  Artifact artifact;
  {
    auto db = lock_database(database);
    KV_ASSIGN(loaded, load_artifact(db, artifact_id));
    artifact = std::move(loaded);
  }
  KV_TRY(object_path(store.root(), artifact.content_hash));

  const auto write_holder = [&](const DatabaseLock& db, const ObjectAdmission& admission) -> Status {
    KV_ASSIGN(transaction, Transaction::begin(db));
    KV_TRY(upsert_object_row(db, artifact.content_hash, static_cast<int64_t>(admission.size), true, unix_millis()));
    KV_ASSIGN(statement, db.prepare("UPDATE artifacts SET custody = 'ARCHIVED' WHERE id = ?1"));
    KV_TRY(statement.bind_text(1, artifact.id));
    KV_ASSIGN(changed, statement.execute());
    if (changed == 0) return fail(not_found(fmt::format("artifact {}", artifact.id)));
    return transaction.commit();
  };
  // The source must still be the file measured: as many bytes (one more is read at most, so a
  // device or a growing file in its place stages no more than that) hashing to the same content.
  // A link is followed as the import followed it.
  const SourceFile source{source_path, static_cast<std::uint64_t>(std::max<std::int64_t>(artifact.byte_size, 0)),
                          FinalLink::Follow};
  auto stored = store_or_confirm_under_lock(database, store, source, artifact.content_hash, write_holder);
  if (!stored) {
    if (stored.error().code() == ErrorCode::CONFLICT) {
      return fail(conflict(fmt::format(
          "{} has changed since KELVORAN measured it, so it was not archived. The measurements on record describe "
          "the earlier image; import it again to keep the version on disk now.",
          artifact.display_name)));
    }
    return fail(std::move(stored.error()));
  }
  return {};
}

}  // namespace kelvoran
