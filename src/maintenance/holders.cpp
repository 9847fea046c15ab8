/*
 * Finds out what keeps a piece of stored content from being collected, by reading three kinds of
 * holder: stored snapshots, archived artifacts and preservation members. One table of SQL per kind
 * drives the detailed reads, whose rows are type-checked, turned into holders and handed to a
 * visitor; the loaders collect and sort them. Other statements answer the yes-or-no test and
 * gather the set of held identities, either in one lock hold or page by page. The condition for
 * holding is therefore written out in several statements, which must change together. The writers
 * at the end turn holders into JSON.
 */
#include "maintenance/holders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/json_text_writer.hpp"

namespace kelvoran {
namespace {

struct KindQueries {
  std::string_view name;
  const char* held;         // the identities this kind holds
  const char* rows;         // every holder of this kind with its display columns
  const char* by_hash;      // appended to `rows` to narrow it to the identity ?1
  const char* hash_column;  // the column by_hash compares, to narrow `rows` to a list instead
};

// The entries stand in the numeric order of HolderKind, because queries_of indexes by the enum's
// value. Each `rows` text must end inside a WHERE or ON condition, since the narrowing text
// appended to it starts with AND, and must give its five columns in the same order: identity, id,
// label, context, time.
constexpr std::array<KindQueries, 3> kQueries = {{
    {"SNAPSHOT", "SELECT DISTINCT content_hash FROM snapshots WHERE stored = 1",
     "SELECT s.content_hash, s.id, f.current_path, p.name, s.created_at\n"
     "FROM snapshots s\n"
     "JOIN files f ON f.id = s.file_id\n"
     "JOIN projects p ON p.id = f.project_id\n"
     "WHERE s.stored = 1",
     " AND s.content_hash = ?1", "s.content_hash"},
    {"ARCHIVED_ARTIFACT", "SELECT DISTINCT content_hash FROM artifacts WHERE custody = 'ARCHIVED'",
     "SELECT a.content_hash, a.id, a.display_name, NULL, a.analysed_at\n"
     "FROM artifacts a\n"
     "WHERE a.custody = 'ARCHIVED'",
     " AND a.content_hash = ?1", "a.content_hash"},
    // For preservations the filter extends the join condition, which selects the same rows.
    {"PRESERVATION", "SELECT DISTINCT content_hash FROM preservation_members",
     "SELECT m.content_hash, s.id, s.label, s.source_kind, s.created_at\n"
     "FROM preservation_members m\n"
     "JOIN preservation_sets s ON s.id = m.preservation_id",
     " AND m.content_hash = ?1", "m.content_hash"},
}};

const KindQueries& queries_of(HolderKind kind) { return kQueries[static_cast<size_t>(kind)]; }

// The same check for a column of the bulk statement, reported at the index and name the column
// has in the SNAPSHOT kind's own statement.
Status expect_bulk_column_type(const Statement& stmt, int column, int type, int reported_index,
                               std::string_view reported_name) {
  // SQLite types values, not columns, so the type is asked for each row. Content_hash, for
  // example, is column 1 of the bulk statement but is reported as column 0, so both ways of
  // reading snapshots give the same error.
  const int found = sqlite3_column_type(stmt.raw(), column);
  if (found == type) return {};
  return column_type_error(found, reported_index, reported_name);
}

// Run before any column is converted, so that a value of the wrong type ends the read with an
// error instead of being coerced by SQLite. Label and context may be NULL (an artifact's context
// is NULL in its statement); identity, id and time may not.
Status check_holder_row(const Statement& stmt) {
  KV_TRY(expect_column_type(stmt, 0, SQLITE_TEXT));
  KV_TRY(expect_column_type(stmt, 1, SQLITE_TEXT));
  if (!stmt.is_null(2)) KV_TRY(expect_column_type(stmt, 2, SQLITE_TEXT));
  if (!stmt.is_null(3)) KV_TRY(expect_column_type(stmt, 3, SQLITE_TEXT));
  return expect_column_type(stmt, 4, SQLITE_INTEGER);
}

// Expects a row that check_holder_row has passed. A NULL label becomes an empty string, while a
// NULL context stays absent.
Holder holder_from_columns(const Statement& stmt, HolderKind kind) {
  return Holder{
      .kind = kind,
      .id = stmt.column_text(1),
      .label = stmt.is_null(2) ? std::string() : stmt.column_text(2),
      .context = stmt.column_optional_text(3),
      .at = stmt.column_int(4),
      .withdrawable = kind == HolderKind::PRESERVATION,
  };
}

}  // namespace

// The one parameter ?1 serves all three tests, so a caller binds the hash once. The expression
// gives exactly one row, 0 or 1, even for unknown content, which is why callers treat a missing
// row as an error.
const char* const kHeldTestQuery =
    "SELECT EXISTS (SELECT 1 FROM snapshots WHERE content_hash = ?1 AND stored = 1)"
    " OR EXISTS (SELECT 1 FROM artifacts WHERE content_hash = ?1 AND custody = 'ARCHIVED')"
    " OR EXISTS (SELECT 1 FROM preservation_members WHERE content_hash = ?1)";

std::string_view holder_kind_name(HolderKind kind) { return queries_of(kind).name; }

// Compares the exact, case-sensitive names from kQueries, so "snapshot" gives none while
// "SNAPSHOT" gives its kind.
std::optional<HolderKind> holder_kind_from_name(std::string_view name) {
  for (HolderKind kind : kHolderKinds) {
    if (holder_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// Works out `withdrawable` from the kind again, because HolderRow does not carry it; the rule must
// match the one in holder_from_columns.
Holder holder_from_row(HolderRow row) {
  return Holder{
      .kind = row.kind,
      .id = std::move(row.id),
      .label = std::move(row.label),
      .context = std::move(row.context),
      .at = row.at,
      .withdrawable = row.kind == HolderKind::PRESERVATION,
  };
}

// The view borrows the holder's strings, so the holder must outlive it and stay unchanged
// meanwhile.
HolderView view_of(const Holder& holder) {
  return HolderView{.kind = holder.kind,
                    .id = holder.id,
                    .label = holder.label,
                    .context = holder.context ? std::optional<std::string_view>(*holder.context) : std::nullopt,
                    .at = holder.at,
                    .withdrawable = holder.withdrawable};
}

// Orders by kind first, by enum value, then by id as text: within one kind, id "10" comes before
// "9".
bool holder_before(const Holder& a, const Holder& b) {
  if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
  return a.id < b.id;  // std::string compares bytes as unsigned char, shorter first on a tie
}

void sort_holders(std::vector<Holder>& holders) { std::sort(holders.begin(), holders.end(), holder_before); }

// UNION also drops an identity that several kinds hold, so each hash comes back once. An empty
// list of kinds gives an empty string, which is no statement to run.
std::string held_content_query(const std::vector<HolderKind>& kinds) {
  std::string text;
  for (HolderKind kind : kinds) {
    if (!text.empty()) text += " UNION ";
    text += queries_of(kind).held;
  }
  return text;
}

// Every holder row's identity, duplicates included: the set below removes them far more cheaply
// than SQLite's DISTINCT and UNION, which sort all the rows in a temporary tree first.
constexpr const char* kAllHeldRowsQuery =
    "SELECT content_hash FROM snapshots WHERE stored = 1"
    " UNION ALL SELECT content_hash FROM artifacts WHERE custody = 'ARCHIVED'"
    " UNION ALL SELECT content_hash FROM preservation_members";

// Reads the three tables in one statement and one lock hold, so the result shows a single moment,
// but other threads wait until the last row is visited. The visitor gets duplicates and must copy
// what it keeps: the view points into SQLite's row buffer, which the next step may overwrite.
Status visit_held_hashes(const Database& database, const std::function<void(std::string_view)>& visit) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(kAllHeldRowsQuery));
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    KV_TRY(expect_column_type(stmt, 0, SQLITE_TEXT));
    // The text is fetched before its byte count, the order SQLite advises, so that the count
    // belongs to the text just returned.
    const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 0));
    visit(std::string_view(hash, static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), 0))));
  }
  return {};
}

Result<std::unordered_set<std::string>> load_held_hashes(const Database& database) {
  std::unordered_set<std::string> held;
  held.reserve(4096);
  KV_TRY(visit_held_hashes(database, [&](std::string_view hash) { held.emplace(hash); }));
  return held;
}

// Duplicates are added as they come; the set is sealed once, after the last add and before anyone
// looks something up in it.
Result<IdentitySet> load_held_identities(const Database& database) {
  IdentitySet held;
  KV_TRY(visit_held_hashes(database, [&](std::string_view hash) { held.add(hash); }));
  held.seal();
  return held;
}

namespace {

// Each holder table paged by rowid: a page reads the same number of rows whatever holds, and
// the third column says whether the row holds now.
constexpr std::array<const char*, 3> kHeldPageQueries = {
    "SELECT rowid, content_hash, stored = 1 FROM snapshots WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
    "SELECT rowid, content_hash, custody = 'ARCHIVED' FROM artifacts WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
    "SELECT rowid, content_hash, 1 FROM preservation_members WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
};

// One page after rowid `after`, in one hold: the last rowid read while a full page came back,
// none once the table is read to its end.
Result<std::optional<int64_t>> add_held_page(const Database& database, const char* sql, int64_t after,
                                             size_t rows_per_hold, IdentitySet& held) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(stmt.bind_int(1, after));
  KV_TRY(stmt.bind_int(2, static_cast<int64_t>(rows_per_hold)));
  int64_t last = after;
  size_t rows = 0;
  while (true) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    rows += 1;
    // Advances on every row, holding or not; otherwise a full page of released rows would return
    // the same position and be read again without end.
    last = stmt.column_int(0);
    // Checked before the holding test, so a released row with a non-text identity fails the load
    // as well, unlike in visit_held_hashes, whose WHERE leaves such rows out.
    KV_TRY(expect_column_type(stmt, 1, SQLITE_TEXT));
    if (stmt.column_int(2) != 0) held.add(stmt.column_text_view(1));
  }
  // A short page means the end of the table. With 4 rows and pages of 2, two full pages come back
  // and a third, empty one ends the reading.
  if (rows < rows_per_hold) return std::optional<int64_t>();
  return std::optional<int64_t>(last);
}

}  // namespace

// The lock is released between pages, so the set mixes several moments: a holder added behind the
// current position is missed, and one withdrawn after its page was read is still in it. Whoever
// removes content on this basis must ask again under the lock, as garbage collection does.
// `rows_per_hold` must be at least 1.
Result<IdentitySet> load_held_identities_in_parts(const Database& database, size_t rows_per_hold) {
  IdentitySet held;
  for (const char* sql : kHeldPageQueries) {
    // The page condition is a strict "greater than", so starting from the smallest int64 takes in
    // negative rowids too.
    std::optional<int64_t> after = std::numeric_limits<int64_t>::min();
    while (after) {
      KV_ASSIGN(next, add_held_page(database, sql, *after, rows_per_hold, held));
      after = next;
    }
  }
  held.seal();
  return held;
}

// The hold ends on return, so the answer may be out of date by the time it is used. To act on it
// before another user of the lock can step in, use is_content_held_locked within a hold of your
// own.
Result<bool> is_content_held(const Database& database, std::string_view content_hash) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(kHeldTestQuery));
  KV_TRY(stmt.bind_text(1, content_hash));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("Query returned no rows"));
  return stmt.column_int(0) > 0;
}

Result<bool> is_content_held_locked(const DatabaseLock& lock, std::string_view content_hash) {
  KV_ASSIGN(stmt, lock.prepare(kHeldTestQuery));
  KV_TRY(stmt.bind_text(1, content_hash));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("Query returned no rows"));
  return stmt.column_int(0) > 0;
}

namespace {

// Runs one holder statement of `kind` in one lock hold, its parameters bound by `bind`, and hands
// each row to `visit`.
template <class Bind>
Status visit_rows(const Database& database, HolderKind kind, const std::string& sql, const Bind& bind,
                  const HolderVisitor& visit) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(sql));
  KV_TRY(bind(stmt));
  while (true) {
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    KV_TRY(check_holder_row(stmt));
    const auto* hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), 0));
    const auto hash_bytes = static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), 0));
    // The visitor runs inside the lock hold. The hash view lasts for this call alone, whereas the
    // holder is a temporary whose strings may be moved out.
    visit(std::string_view(hash, hash_bytes), holder_from_columns(stmt, kind));
  }
  return {};
}

}  // namespace

Status visit_holder_rows(const Database& database, HolderKind kind, const std::optional<std::string>& content_hash,
                         const HolderVisitor& visit) {
  std::string sql = queries_of(kind).rows;
  if (content_hash) sql += queries_of(kind).by_hash;
  return visit_rows(
      database, kind, sql,
      [&](Statement& stmt) -> Status {
        // Bound only when the narrowing text was appended; without it the statement has no
        // parameter ?1. The rows come in no promised order.
        if (content_hash) KV_TRY(stmt.bind_text(1, *content_hash));
        return {};
      },
      visit);
}

Status visit_holder_rows_of(const Database& database, HolderKind kind, std::span<const std::string> content_hashes,
                            const HolderVisitor& visit) {
  // The list below always starts with one placeholder, so an empty input has to end here; it
  // visits nothing and takes no lock.
  if (content_hashes.empty()) return {};
  std::string sql = fmt::format("{} AND {} IN (?", queries_of(kind).rows, queries_of(kind).hash_column);
  // Three hashes give "IN (?,?,?)", bound below at positions 1 to 3. A hash listed twice does not
  // repeat its rows, but a list longer than SQLite's parameter limit makes the prepare fail.
  for (size_t i = 1; i < content_hashes.size(); ++i) sql += ",?";
  sql += ")";
  return visit_rows(
      database, kind, sql,
      [&](Statement& stmt) -> Status {
        for (size_t i = 0; i < content_hashes.size(); ++i) {
          KV_TRY(stmt.bind_text(static_cast<int>(i + 1), content_hashes[i]));
        }
        return {};
      },
      visit);
}

// Files placed in their project, then the stored snapshots: the SNAPSHOT kind's rows joined in
// the caller instead of two index lookups per snapshot here. Column 0 tells the two apart.
constexpr const char* kSnapshotHoldersInBulkQuery =
    "SELECT 0, f.id, f.current_path, p.name, NULL FROM files f JOIN projects p ON p.id = f.project_id\n"
    "UNION ALL\n"
    "SELECT 1, s.content_hash, s.id, s.file_id, s.created_at FROM snapshots s WHERE s.stored = 1";

// The caller joins the halves by matching the file id given to `visit` with the one given to
// `place`. Files without a stored snapshot are placed too, and a snapshot is visited even if its
// file has no project row, although the SNAPSHOT statement's joins would leave it out.
Status visit_snapshot_holders_in_bulk(const Database& database, const FilePlaceVisitor& place,
                                      const SnapshotHolderVisitor& visit) {
  database.count_query();
  auto lock = lock_database(database);
  KV_ASSIGN(stmt, lock.prepare(kSnapshotHoldersInBulkQuery));
  while (true) {
    KV_ASSIGN(more, stmt.step());
    if (!more) break;
    if (stmt.column_int(0) == 0) {
      if (!stmt.is_null(2)) KV_TRY(expect_bulk_column_type(stmt, 2, SQLITE_TEXT, 2, "current_path"));
      if (!stmt.is_null(3)) KV_TRY(expect_bulk_column_type(stmt, 3, SQLITE_TEXT, 3, "name"));
      const std::optional<std::string_view> context =
          stmt.is_null(3) ? std::nullopt : std::optional<std::string_view>(stmt.column_text_view(3));
      place(stmt.column_text_view(1), stmt.column_text_view(2), context);
      continue;
    }
    KV_TRY(expect_bulk_column_type(stmt, 1, SQLITE_TEXT, 0, "content_hash"));
    KV_TRY(expect_bulk_column_type(stmt, 2, SQLITE_TEXT, 1, "id"));
    KV_TRY(expect_bulk_column_type(stmt, 4, SQLITE_INTEGER, 4, "created_at"));
    visit(stmt.column_text_view(1), stmt.column_text_view(2), stmt.column_text_view(3), stmt.column_int(4));
  }
  return {};
}

Result<std::vector<HolderRow>> load_holder_rows(const Database& database, HolderKind kind,
                                                const std::optional<std::string>& content_hash) {
  std::vector<HolderRow> rows;
  KV_TRY(visit_holder_rows(database, kind, content_hash, [&](std::string_view hash, Holder&& holder) {
    // The hash is copied because its view ends with this row; the holder's strings are moved,
    // since the temporary is dropped afterwards.
    rows.push_back(HolderRow{std::string(hash), std::move(holder.id), std::move(holder.label),
                             std::move(holder.context), holder.at, kind});
  }));
  return rows;
}

// Each kind is read in a lock hold of its own, so a change between two reads can show in one kind
// and not in another. Content that nothing holds gives an empty list, not an error.
Result<std::vector<Holder>> load_holders(const Database& database, std::string_view content_hash) {
  const std::optional<std::string> hash{std::string(content_hash)};
  std::vector<Holder> holders;
  for (HolderKind kind : kHolderKinds) {
    KV_ASSIGN(rows, load_holder_rows(database, kind, hash));
    for (HolderRow& row : rows) holders.push_back(holder_from_row(std::move(row)));
  }
  // Needed because the statements have no ORDER BY; without it the order of ids within a kind
  // would be up to SQLite.
  sort_holders(holders);
  return holders;
}

void write_holder(JsonTextWriter& out, const HolderView& holder) {
  out.begin_object();
  out.member("kind", holder_kind_name(holder.kind));
  out.member("id", holder.id);
  out.member("label", holder.label);
  // The key is written in either case, so a reader finds null for a missing context and can tell
  // it from an empty string.
  out.key("context");
  if (holder.context) {
    out.string(*holder.context);
  } else {
    out.null();
  }
  out.member("at", holder.at);
  out.member("withdrawable", holder.withdrawable);
  out.end_object();
}

void write_holder_array(JsonTextWriter& out, const std::vector<Holder>& holders) {
  out.begin_array();
  for (const Holder& holder : holders) write_holder(out, view_of(holder));
  out.end_array();
}

// Writes a whole array as one member, so the writer must be inside an open object.
void serialize_holder(JsonTextWriter& out, std::string_view key, const std::vector<Holder>& holders) {
  out.key(key);
  write_holder_array(out, holders);
}

void write_withdrawable(JsonTextWriter& out, const Withdrawable& target) {
  out.begin_object();
  out.member("kind", holder_kind_name(target.kind));
  out.member("id", target.id);
  out.end_object();
}

}  // namespace kelvoran
