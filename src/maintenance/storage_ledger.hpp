#pragma once
// The storage ledger: every content identity the archive knows of in any way, and why each one
// is still there. Three sources are read once each and laid side by side: the objects records,
// the object files present in the store, and the holders. Nothing here deletes, repairs or
// verifies bytes; every entry's integrity is UNVERIFIED.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "maintenance/holders.hpp"
#include "maintenance/untracked_sweep_rule.hpp"
#include "core/text_store.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class LedgerState { HELD, RECLAIMABLE, MISSING, UNTRACKED };
std::string_view ledger_state_name(LedgerState state);

// One identity on its own, as inspect_content answers it.
struct LedgerEntry {
  std::string content_hash{};
  std::optional<int64_t> size{};  // ledger: the recorded size; inspection: the file's length first
  LedgerState state = LedgerState::MISSING;
  std::vector<Holder> holders{};
  bool bytes_present = false;
};

struct LedgerAccounting {
  uint64_t objects_examined = 0;
  uint64_t holders_loaded = 0;
  uint64_t queries_performed = 0;
  uint64_t identities = 0;
  int64_t bytes_accounted = 0;
  uint64_t elapsed_ms = 0;
};

// What a ledger's entries point into: the texts of a million holders and the holders, each
// entry's a run in holder order. Shared by copies of the ledger.
struct LedgerStorage {
  TextStore texts{};
  std::vector<HolderView> holders{};
};

// One identity of the ledger; its hash and holders are kept by the ledger's storage.
struct LedgerEntryView {
  std::string_view content_hash{};
  std::optional<int64_t> size{};  // the recorded size
  LedgerState state = LedgerState::MISSING;
  std::span<const HolderView> holders{};
  bool bytes_present = false;
};

struct StorageLedger {
  std::vector<LedgerEntryView> entries{};  // ascending byte order of the content hash
  uint64_t held = 0;
  uint64_t reclaimable = 0;
  uint64_t missing = 0;
  uint64_t untracked = 0;  // every UNTRACKED entry
  // What a sweep would free: the RECLAIMABLE entries and the UNTRACKED files it would remove
  // (not those a holder names, nor those younger than the grace period).
  int64_t reclaimable_bytes = 0;
  int64_t held_bytes = 0;
  // The UNTRACKED entries a sweep would remove, and their bytes (part of reclaimable_bytes).
  uint64_t collectible_untracked = 0;
  int64_t collectible_untracked_bytes = 0;
  LedgerAccounting accounting{};
  std::shared_ptr<const LedgerStorage> storage{};
};

// One walk of the store and four statements, whatever the size of the archive. `now_ms` is the
// instant untracked files' ages are measured against.
Result<StorageLedger> compute_storage_ledger(const Database& database, const ObjectStore& store, int64_t now_ms);

struct CollectionForecast {
  uint64_t held = 0;
  uint64_t reclaimable = 0;
  int64_t reclaimable_bytes = 0;
  uint64_t untracked = 0;  // the untracked files a sweep would remove
  int64_t untracked_bytes = 0;
  uint64_t missing = 0;
  std::string statement{};
};

CollectionForecast forecast_collection(const StorageLedger& ledger);

// The entry of one identity computed on its own. Invalid beyond 128 bytes; the text is not
// otherwise validated (a text that is no hash is a MISSING entry without holders).
Result<LedgerEntry> inspect_content(const Database& database, const ObjectStore& store, std::string_view content_hash);

std::string write_ledger_entry(const LedgerEntry& entry);
std::string write_storage_ledger(const StorageLedger& ledger);
std::string write_collection_forecast(const CollectionForecast& forecast);

}  // namespace kelvoran
