/*
 * Runs an integrity pass over stored objects and words its outcome. The scope is first turned into
 * a list of identities, then recorded sizes are fetched in batches, and only then are the objects
 * hashed by an ordered set of workers. Results are taken in list order on the calling thread,
 * which does the counting, progress calls and cancellation, so the report needs no locking of its
 * own. The statement is built last from the finished counts, and the serializers turn scope and
 * report into JSON.
 */
#include "integrity/verification.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "core/clock.hpp"
#include "integrity/ordered_checks.hpp"

namespace kelvoran {
namespace {

// Released content (stored = 0, held by nothing) is left out: its bytes were let go on purpose.
constexpr const char* kEverythingListing =
    "SELECT o.content_hash FROM objects o WHERE o.stored = 1"
    " OR EXISTS (SELECT 1 FROM snapshots s WHERE s.content_hash = o.content_hash AND s.stored = 1)"
    " OR EXISTS (SELECT 1 FROM artifacts a WHERE a.content_hash = o.content_hash AND a.custody = 'ARCHIVED')"
    " OR EXISTS (SELECT 1 FROM preservation_members m WHERE m.content_hash = o.content_hash)"
    " ORDER BY o.content_hash";

// The lock is held while the rows are stepped through and is released on return, before hashing
// starts. EXISTS in the listing keeps an object with several snapshots or members to a single row.
Result<std::vector<std::string>> list_everything(const Database& database) {
  database.count_query();
  const DatabaseLock lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(kEverythingListing));
  std::vector<std::string> identities;
  for (;;) {
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    identities.push_back(stmt.column_text(0));
  }
  return identities;
}

Result<std::vector<std::string>> list_identities(const VerificationRun& run, const VerificationScope& scope) {
  switch (scope.kind) {
    // Taken as given, without a look at the database; an identity that has no objects row still
    // gets checked and merely lacks a recorded size.
    case ScopeKind::OBJECT:
      return std::vector<std::string>{scope.content_hash};
    case ScopeKind::HELD: {
      // The loader is optional in the run, so its absence is reported as an error rather than
      // calling an empty function, which would throw.
      if (!run.held) return fail(internal_error("the held scope is not available"));
      KV_ASSIGN(held, run.held(*run.database));
      std::vector<std::string> identities(held.begin(), held.end());
      // The loader returns an unordered set, so sorting gives the report a stable order, like the
      // ORDER BY of the full listing.
      std::sort(identities.begin(), identities.end());
      return identities;
    }
    case ScopeKind::EVERYTHING:
      return list_everything(*run.database);
  }
  return std::vector<std::string>{};
}

using SizeMap = std::unordered_map<std::string, int64_t>;

// Builds one placeholder per identity, so a count of 3 ends in "IN (?,?,?)". The caller's loop
// passes a count of at least 1.
std::string size_lookup_sql(size_t count) {
  std::string sql = "SELECT content_hash, size FROM objects WHERE content_hash IN (";
  for (size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
  return sql + ")";
}

Result<SizeMap> look_up_sizes(const VerificationRun& run, const std::vector<std::string>& identities) {
  SizeMap sizes;
  // With batches of 400, 1000 identities are looked up as 400, 400 and 200. The lock is taken anew
  // for each batch, so other users of the database can get in between. An empty list runs no
  // query.
  for (size_t start = 0; start < identities.size(); start += kSizeLookupBatch) {
    const size_t count = std::min(kSizeLookupBatch, identities.size() - start);
    const std::string sql = size_lookup_sql(count);
    if (run.on_size_lookup) run.on_size_lookup(sql, count);
    run.database->count_query();
    const DatabaseLock lock = lock_database(*run.database);
    KV_ASSIGN(stmt, lock.prepare(sql));
    // SQLite numbers its parameters from 1, while the identities are indexed from 0.
    for (size_t i = 0; i < count; ++i) KV_TRY(stmt.bind_text(static_cast<int>(i + 1), identities[start + i]));
    for (;;) {
      KV_ASSIGN(more, stmt.step());
      if (!more) break;
      sizes[stmt.column_text(0)] = stmt.column_int(1);
    }
  }
  return sizes;
}

// Whole seconds and the remaining nanoseconds are converted apart and the fraction is cut off:
// 2.3456 s gives 2000 + 345 = 2345.
uint64_t elapsed_millis(MonotonicInstant start) {
  const auto elapsed = MonotonicClock::now() - start;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<uint64_t>(seconds.count()) * 1000 + static_cast<uint64_t>(nanos.count()) / 1'000'000;
}

// MISSING adds no filesystem read, and UNREADABLE adds a read but no hashed bytes. UNTRACKED and
// UNVERIFIED raise no counter, so the four totals can add up to less than the objects examined.
void count_state(VerificationReport& report, const IntegrityState& state) {
  switch (state.kind) {
    case IntegrityKind::VERIFIED:
      ++report.verified;
      report.accounting.bytes_hashed += state.bytes;
      ++report.accounting.filesystem_reads;
      break;
    case IntegrityKind::CORRUPT:
      ++report.corrupt;
      report.accounting.bytes_hashed += state.bytes;
      ++report.accounting.filesystem_reads;
      break;
    case IntegrityKind::MISSING:
      ++report.missing;
      break;
    case IntegrityKind::UNREADABLE:
      ++report.unreadable;
      ++report.accounting.filesystem_reads;
      break;
    case IntegrityKind::UNTRACKED:
    case IntegrityKind::UNVERIFIED:
      break;
  }
}

// "object has" for one, "objects have" otherwise.
std::string have_phrase(uint64_t count) { return count == 1 ? "object has" : "objects have"; }

}  // namespace

std::string describe_verification_scope(const VerificationScope& scope) {
  switch (scope.kind) {
    case ScopeKind::HELD: return "every object something currently holds";
    case ScopeKind::EVERYTHING: return "every object KELVORAN has a record of";
    case ScopeKind::OBJECT: return "one object (" + truncate_chars(scope.content_hash, 12) + ")";
  }
  return "";
}

// Damage phrases are joined with semicolons: 5 verified, 1 corrupt and 2 missing over everything
// gives "5 objects verified. 1 object has bytes that do not match the identity; 2 objects have no
// bytes on disk." A narrower scope adds its coverage note, and a cancelled pass its own sentence,
// so accounting must be filled in before this is called.
std::string verification_statement(const VerificationReport& report) {
  std::vector<std::string> damage;
  if (report.corrupt > 0) {
    damage.push_back(fmt::format("{} {} bytes that do not match the identity", report.corrupt, have_phrase(report.corrupt)));
  }
  if (report.missing > 0) {
    damage.push_back(fmt::format("{} {} no bytes on disk", report.missing, have_phrase(report.missing)));
  }
  if (report.unreadable > 0) {
    damage.push_back(fmt::format("{} could not be read at all, which is not the same as being wrong", report.unreadable));
  }
  std::string coverage;
  if (report.scope.kind != ScopeKind::EVERYTHING) {
    coverage = " This covered " + describe_verification_scope(report.scope) +
               ", anything outside that scope is UNVERIFIED, not sound.";
  }
  const std::string stop = report.accounting.cancelled ? " The pass was stopped early, so it is incomplete." : "";
  if (damage.empty()) {
    return fmt::format("{} objects were read in full and their SHA-256 matched.", report.verified) + coverage + stop;
  }
  return fmt::format("{} objects verified. {}.", report.verified, fmt::join(damage, "; ")) + coverage + stop;
}

Result<VerificationReport> run_integrity_verification(const VerificationRun& run, const VerificationScope& scope) {
  // Clears a request left from an earlier pass; one raised before this point is lost too.
  if (run.cancel) run.cancel->store(false);
  const MonotonicInstant start = MonotonicClock::now();

  KV_ASSIGN(identities, list_identities(run, scope));
  VerificationReport report;
  report.scope = scope;
  KV_ASSIGN(sizes, look_up_sizes(run, identities));
  // The listing and the size lookup count once each however many batches it took; a single
  // object has no listing.
  report.accounting.queries_performed = scope.kind == ScopeKind::OBJECT ? 1 : 2;

  const uint64_t total = identities.size();
  // Progress is called about a hundred times at most on round totals: 1000 objects give a step of
  // 10. The floor of 1 keeps the modulo below from dividing by zero when there are fewer than 100
  // objects.
  const uint64_t step = std::max<uint64_t>(1, total / 100);
  // The check lambda holds a reference to this string, so it must be declared before the checks
  // and thus outlive them.
  const std::string root = run.store->root();
  OrderedChecks checks(identities, run.workers,
                       [&root](const std::string& identity) { return check_object_integrity(root, identity); });
  report.results.reserve(identities.size());
  for (uint64_t done = 0; done < total; ++done) {
    // Tested before the next result is taken, so a cancelled report keeps the entries finished so
    // far and counts nothing that workers may have hashed ahead.
    if (run.cancel && run.cancel->load()) {
      report.accounting.cancelled = true;
      break;
    }
    if (done % step == 0 && run.progress) run.progress(done, total);
    const std::string& identity = identities[done];
    TimedIntegrity checked = checks.take(done);
    // Must come before the state is moved into the entry below.
    count_state(report, checked.state);
    ObjectCheck entry;
    entry.content_hash = identity;
    entry.integrity = std::move(checked.state);
    // Without an objects row the recorded size keeps its default value.
    if (auto found = sizes.find(identity); found != sizes.end()) entry.recorded_size = found->second;
    entry.checked_at = checked.checked_at;
    report.results.push_back(std::move(entry));
  }
  report.accounting.objects_examined = report.results.size();
  report.accounting.elapsed_ms = elapsed_millis(start);
  report.scope_statement = "Checked " + describe_verification_scope(scope) + ".";
  report.statement = verification_statement(report);
  return report;
}

Json serialize_verification_scope(const VerificationScope& scope) {
  Json out = Json::object();
  switch (scope.kind) {
    case ScopeKind::OBJECT:
      out["kind"] = "OBJECT";
      out["content_hash"] = scope.content_hash;
      break;
    case ScopeKind::HELD: out["kind"] = "HELD"; break;
    case ScopeKind::EVERYTHING: out["kind"] = "EVERYTHING"; break;
  }
  return out;
}

Json serialize_verification_report(const VerificationReport& report) {
  Json out = Json::object();
  out["scope"] = serialize_verification_scope(report.scope);
  out["scope_statement"] = report.scope_statement;
  Json results = Json::array();
  for (const auto& check : report.results) results.push_back(serialize_object_check(check));
  out["results"] = std::move(results);
  out["verified"] = report.verified;
  out["corrupt"] = report.corrupt;
  out["missing"] = report.missing;
  out["unreadable"] = report.unreadable;
  const auto& a = report.accounting;
  out["accounting"] = Json{{"objects_examined", a.objects_examined}, {"bytes_hashed", a.bytes_hashed},
                           {"queries_performed", a.queries_performed}, {"filesystem_reads", a.filesystem_reads},
                           {"elapsed_ms", a.elapsed_ms}, {"cancelled", a.cancelled}};
  out["statement"] = report.statement;
  return out;
}

}  // namespace kelvoran
