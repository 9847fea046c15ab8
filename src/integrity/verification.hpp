#pragma once
// Archive verification: re-reads stored objects in full and checks each against its identity,
// for one object, for every object something holds, or for every object on record. Changes
// nothing; reports what it read, what it found and what that cost.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "database/database.hpp"
#include "integrity/object_check.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

enum class ScopeKind { OBJECT, HELD, EVERYTHING };

struct VerificationScope {
  ScopeKind kind = ScopeKind::EVERYTHING;
  std::string content_hash{};  // OBJECT only, as given
};

struct VerificationAccounting {
  uint64_t objects_examined = 0;
  uint64_t bytes_hashed = 0;
  uint64_t queries_performed = 0;
  uint64_t filesystem_reads = 0;
  uint64_t elapsed_ms = 0;
  bool cancelled = false;
};

struct VerificationReport {
  VerificationScope scope{};
  std::string scope_statement{};
  std::vector<ObjectCheck> results{};
  uint64_t verified = 0;
  uint64_t corrupt = 0;
  uint64_t missing = 0;
  uint64_t unreadable = 0;
  VerificationAccounting accounting{};
  std::string statement{};
};

// Identities are looked up in batches of at most this many bound parameters.
inline constexpr size_t kSizeLookupBatch = 400;

// The held set, for the HELD scope (read at the moment of asking).
using HeldHashesLoader = std::function<Result<std::unordered_set<std::string>>(const Database&)>;

struct VerificationRun {
  const Database* database = nullptr;
  const ObjectStore* store = nullptr;
  std::shared_ptr<std::atomic<bool>> cancel{};  // lowered at the start, read before each object
  std::function<void(uint64_t done, uint64_t total)> progress{};  // failures are the caller's to drop
  HeldHashesLoader held{};                     // needed for the HELD scope
  size_t workers = 1;                          // threads hashing ahead of the report
  // Called with the SQL text of each size-lookup batch, before it runs (for tests and logs).
  std::function<void(const std::string& sql, size_t identities)> on_size_lookup{};
};

// The whole pass. A failure of the listing or of the size lookup is the error; a single object
// that cannot be read is an UNREADABLE entry.
Result<VerificationReport> run_integrity_verification(const VerificationRun& run, const VerificationScope& scope);

// "every object something currently holds", "every object KELVORAN has a record of", or
// "one object (" + the first 12 characters + ")".
std::string describe_verification_scope(const VerificationScope& scope);
std::string verification_statement(const VerificationReport& report);

Json serialize_verification_scope(const VerificationScope& scope);
Json serialize_verification_report(const VerificationReport& report);

}  // namespace kelvoran
