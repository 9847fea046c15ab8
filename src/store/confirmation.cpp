#include "store/confirmation.hpp"

#include "store/object_files.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

namespace {

// A holder is written for bytes confirmed present; the copy is made again at most this often.
constexpr int kConfirmAttempts = 3;

}  // namespace

Result<ObjectAdmission> store_or_confirm_under_lock(const Database& database, const ObjectStore& store,
                                                    const SourceFile& source, std::string_view expected_hash,
                                                    const HolderWriter& write_holder) {
  KV_ASSIGN(path, object_path(store.root(), expected_hash));
  for (int attempt = 0; attempt < kConfirmAttempts; ++attempt) {
    KV_ASSIGN(admission, store_file_object(store, source, expected_hash));
    const DatabaseLock lock = lock_database(database);
    // Garbage collection deletes only under this lock, so what is present now stays present
    // until the holder's rows are written.
    if (!stat_regular_file(path).is_regular) continue;
    KV_TRY(write_holder(lock, admission));
    return admission;
  }
  return fail(io_error_at_text(path, "the object was removed each time it was stored"));
}

}  // namespace kelvoran
