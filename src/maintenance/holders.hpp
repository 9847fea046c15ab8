#pragma once
// What keeps stored bytes in the object store. Exactly three kinds of record hold content: a
// stored snapshot, an archived artifact and a preservation member. Content is "held" while at
// least one of them names it; an objects row, an event or an analysis holds nothing. Every
// question of whether some bytes may go is answered here, from the holder tables at the moment
// of asking (objects.ref_count is never consulted).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "maintenance/identity_keys.hpp"

namespace kelvoran {

class JsonTextWriter;

// In sort order; the position is also the kind's index in the query tables.
enum class HolderKind { SNAPSHOT = 0, ARCHIVED_ARTIFACT = 1, PRESERVATION = 2 };
inline constexpr std::array<HolderKind, 3> kHolderKinds = {HolderKind::SNAPSHOT, HolderKind::ARCHIVED_ARTIFACT,
                                                            HolderKind::PRESERVATION};

std::string_view holder_kind_name(HolderKind kind);
std::optional<HolderKind> holder_kind_from_name(std::string_view name);  // exact, case matters

// One row of a kind's holder statement.
struct HolderRow {
  std::string content_hash{};
  std::string id{};
  std::string label{};                   // NULL reads as ""
  std::optional<std::string> context{};  // NULL reads as none
  int64_t at = 0;
  HolderKind kind = HolderKind::SNAPSHOT;
};

// One reason one content identity is held, as shown to the user. (kind, id) is unique among the
// holders of one identity and names the same holder as a Withdrawable.
struct Holder {
  HolderKind kind = HolderKind::SNAPSHOT;
  std::string id{};
  std::string label{};
  std::optional<std::string> context{};
  int64_t at = 0;
  bool withdrawable = false;  // true exactly for PRESERVATION; restricts nothing
  bool operator==(const Holder&) const = default;
};

Holder holder_from_row(HolderRow row);

// A holder whose texts are kept elsewhere (the storage ledger keeps a million of them without an
// allocation each). Every holder is written to JSON through this form.
struct HolderView {
  HolderKind kind = HolderKind::SNAPSHOT;
  std::string_view id{};
  std::string_view label{};
  std::optional<std::string_view> context{};
  int64_t at = 0;
  bool withdrawable = false;
};
HolderView view_of(const Holder& holder);

// Kind first (SNAPSHOT, ARCHIVED_ARTIFACT, PRESERVATION), then id in byte order.
bool holder_before(const Holder& a, const Holder& b);
void sort_holders(std::vector<Holder>& holders);

// A reference to one holder that a custody command can ask to let go of its content.
struct Withdrawable {
  HolderKind kind = HolderKind::SNAPSHOT;
  std::string id{};
  bool operator==(const Withdrawable&) const = default;
  bool names(const Holder& holder) const { return holder.kind == kind && holder.id == id; }
};

// {"kind", "id"}.
void write_withdrawable(JsonTextWriter& out, const Withdrawable& target);

// The held-content statement of the listed kinds: their sub-queries joined by " UNION ".
std::string held_content_query(const std::vector<HolderKind>& kinds);

// The held set: every content hash some holder names now. One statement.
Result<std::unordered_set<std::string>> load_held_hashes(const Database& database);
// The same statement's rows, each hash as often as a holder names it, for a caller that keeps
// the set in a form of its own.
Status visit_held_hashes(const Database& database, const std::function<void(std::string_view)>& visit);
// The held set as sorted keys, for questions asked of a whole store.
Result<IdentitySet> load_held_identities(const Database& database);

// The same set read a part at a time, each part of `rows_per_hold` holder rows in a lock hold of
// its own, so other threads reach the database in between. A holder written meanwhile may be
// missed and one let go meanwhile may still count, so a caller that acts on the set asks
// is_content_held_locked again first, within the hold that acts (as the collection does).
inline constexpr size_t kHeldRowsPerHold = 16384;
Result<IdentitySet> load_held_identities_in_parts(const Database& database, size_t rows_per_hold = kHeldRowsPerHold);

// Whether one identity is held now. One statement, served by each holder table's content-hash
// index; the text is not validated (an identity nothing names is simply not held).
Result<bool> is_content_held(const Database& database, std::string_view content_hash);
// The statement is_content_held runs (?1 = the identity).
extern const char* const kHeldTestQuery;
// The same test inside a lock hold the caller already has, for a decision that must stay true
// until the caller acts on it (garbage collection unlinks within the same hold).
Result<bool> is_content_held_locked(const DatabaseLock& lock, std::string_view content_hash);

// The holder rows of one kind, of one identity when a hash is given, in database order.
Result<std::vector<HolderRow>> load_holder_rows(const Database& database, HolderKind kind,
                                                const std::optional<std::string>& content_hash);

// The same rows handed one at a time to `visit` (content hash, holder), within one lock hold;
// for callers that group many rows and need not keep them all.
using HolderVisitor = std::function<void(std::string_view content_hash, Holder&& holder)>;
Status visit_holder_rows(const Database& database, HolderKind kind, const std::optional<std::string>& content_hash,
                         const HolderVisitor& visit);

// The rows of one kind naming any of the given identities (at most kHolderHashesPerStatement),
// in one statement and one lock hold; a caller with more asks again, so others get in between.
// A hundred identities name about a thousand versions in a large archive, each looked up where
// it lies: a statement of them holds the lock for some milliseconds.
inline constexpr size_t kHolderHashesPerStatement = 100;
Status visit_holder_rows_of(const Database& database, HolderKind kind, std::span<const std::string> content_hashes,
                            const HolderVisitor& visit);

// Every stored snapshot's holder in one statement, for a caller that gathers the whole archive:
// the same rows as the SNAPSHOT kind's, without the join per row. `place` receives each file
// that lies in a project (its id, its path as label, its project's name as context), `visit`
// each stored snapshot (content hash, id, file id, created_at); a snapshot whose file was not
// placed has no holder, as the join gives none. Files normally come first; a caller keeps a
// snapshot of a file not yet placed until the end.
using FilePlaceVisitor =
    std::function<void(std::string_view file_id, std::string_view label, std::optional<std::string_view> context)>;
using SnapshotHolderVisitor =
    std::function<void(std::string_view content_hash, std::string_view id, std::string_view file_id, int64_t at)>;
Status visit_snapshot_holders_in_bulk(const Database& database, const FilePlaceVisitor& place,
                                      const SnapshotHolderVisitor& visit);

// Every holder of one identity, in holder order; three lock holds, one per kind.
Result<std::vector<Holder>> load_holders(const Database& database, std::string_view content_hash);

// A JSON array of holder objects {"kind", "id", "label", "context", "at", "withdrawable"}.
void serialize_holder(JsonTextWriter& out, std::string_view key, const std::vector<Holder>& holders);
void write_holder_array(JsonTextWriter& out, const std::vector<Holder>& holders);
// One holder object.
void write_holder(JsonTextWriter& out, const HolderView& holder);

}  // namespace kelvoran
