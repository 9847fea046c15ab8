#include "database/reference_check.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "database/id_set.hpp"

namespace kelvoran {
namespace {

// One foreign key of a table: its columns and the parent's.
struct ForeignKey {
  std::string child;
  std::string parent;
  std::vector<std::pair<std::string, std::string>> columns;  // (child column, parent column)
};

Result<std::vector<ForeignKey>> foreign_keys(const DatabaseLock& lock) {
  KV_ASSIGN(stmt, lock.prepare("SELECT m.name, k.id, k.\"table\", k.\"from\", k.\"to\" FROM sqlite_schema m "
                               "JOIN pragma_foreign_key_list(m.name) k WHERE m.type = 'table' "
                               "ORDER BY m.name, k.id, k.seq"));
  std::vector<ForeignKey> keys;
  std::string last_child;
  int64_t last_id = -1;
  for (;;) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    const std::string child = stmt.column_text(0);
    const int64_t id = stmt.column_int(1);
    if (keys.empty() || child != last_child || id != last_id) keys.push_back({child, stmt.column_text(2), {}});
    last_child = child;
    last_id = id;
    // A key naming no parent column refers to the parent's primary key: left to the pragma.
    keys.back().columns.emplace_back(stmt.column_text(3), stmt.is_null(4) ? std::string() : stmt.column_text(4));
  }
  return keys;
}

// Whether a column is declared TEXT with the binary collation: then two of its values match
// exactly when their bytes do, which is what a hash set answers.
bool plain_text_column(sqlite3* connection, const std::string& table, const std::string& column) {
  const char* type = nullptr;
  const char* collation = nullptr;
  if (sqlite3_table_column_metadata(connection, "main", table.c_str(), column.c_str(), &type, &collation, nullptr,
                                    nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  return type && collation && sqlite3_stricmp(type, "TEXT") == 0 && sqlite3_stricmp(collation, "BINARY") == 0;
}

bool checked_by_set(sqlite3* connection, const ForeignKey& key) {
  if (key.columns.size() != 1 || key.columns[0].second.empty()) return false;
  return plain_text_column(connection, key.child, key.columns[0].first) &&
         plain_text_column(connection, key.parent, key.columns[0].second);
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

Status read_keys(const DatabaseLock& lock, const std::string& table, const std::string& column, IdSet& into) {
  KV_ASSIGN(stmt, lock.prepare(fmt::format("SELECT {} FROM main.{}", quoted(column), quoted(table))));
  for (;;) {
    KV_ASSIGN(row, stmt.step());
    if (!row) break;
    if (sqlite3_column_type(stmt.raw(), 0) == SQLITE_TEXT) into.add(stmt.column_text_view(0));
  }
  return {};
}

// A parent key's set of present keys.
struct ParentKeys {
  std::string table;
  IdSet keys;
};

using References = std::vector<std::pair<std::string, const ParentKeys*>>;  // (column, parent key)

// The SQL function missing_reference(c1, ..., cN) for the life of the object, over the parent
// keys of one table's N references: 0 when every argument is NULL or a key its parent holds,
// else the 1-based position of the first that is not. One call per row asks all of the row's
// references (a call per reference costs more in calls than in lookups).
class MissingReference {
 public:
  static constexpr const char* kName = "missing_reference";

  static Result<std::unique_ptr<MissingReference>> define(sqlite3* connection, const References& references) {
    auto function = std::unique_ptr<MissingReference>(new MissingReference());
    for (const auto& reference : references) function->parents_.push_back(&reference.second->keys);
    const int arguments = static_cast<int>(function->parents_.size());
    if (sqlite3_create_function(connection, kName, arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                function.get(), &MissingReference::answer, nullptr, nullptr) != SQLITE_OK) {
      return fail(internal_error("a reference check could not be set up"));
    }
    function->connection_ = connection;
    return function;
  }
  ~MissingReference() {
    if (connection_) {
      sqlite3_create_function(connection_, kName, static_cast<int>(parents_.size()), SQLITE_UTF8, nullptr, nullptr,
                              nullptr, nullptr);
    }
  }
  MissingReference(const MissingReference&) = delete;
  MissingReference& operator=(const MissingReference&) = delete;

 private:
  MissingReference() = default;

  // A value other than text can name no text key: it is missing, as the pragma finds it.
  static bool present(const IdSet& keys, sqlite3_value* value) {
    if (sqlite3_value_type(value) != SQLITE_TEXT) return false;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return keys.contains(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value))));
  }
  static void answer(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const auto& self = *static_cast<const MissingReference*>(sqlite3_user_data(context));
    for (int i = 0; i < argc; ++i) {
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL || present(*self.parents_[i], argv[i])) continue;
      sqlite3_result_int(context, i + 1);
      return;
    }
    sqlite3_result_int(context, 0);
  }

  sqlite3* connection_ = nullptr;
  std::vector<const IdSet*> parents_;  // one per argument, in order
};

// The first row of `child` with a reference, among `references`, that names a missing key, with
// the parent's table: one pass over the table for all its references.
Result<std::optional<std::string>> first_missing(const DatabaseLock& lock, const std::string& child,
                                                 const References& references) {
  std::string arguments;
  for (const auto& reference : references) arguments += (arguments.empty() ? "" : ", ") + quoted(reference.first);
  KV_ASSIGN(function, MissingReference::define(lock.connection(), references));
  const std::string missing = fmt::format("{}({})", MissingReference::kName, arguments);
  KV_ASSIGN(stmt, lock.prepare(fmt::format("SELECT rowid, {0} FROM main.{1} WHERE {0} > 0 LIMIT 1", missing,
                                           quoted(child))));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<std::string>();
  const auto position = static_cast<size_t>(stmt.column_int(1));
  if (position < 1 || position > references.size()) return fail(internal_error("a reference check went wrong"));
  return std::optional<std::string>(
      fmt::format("{} row {} -> {}", child, stmt.column_int(0), references[position - 1].second->table));
}

Result<std::optional<std::string>> first_from_pragma(const DatabaseLock& lock, const std::string& child) {
  KV_ASSIGN(check, lock.prepare(fmt::format("PRAGMA main.foreign_key_check({})", quoted(child))));
  KV_ASSIGN(row, check.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(
      fmt::format("{} row {} -> {}", check.column_text(0), check.column_text(1), check.column_text(2)));
}

}  // namespace

Result<std::optional<std::string>> first_broken_reference(const DatabaseLock& lock) {
  KV_ASSIGN(keys, foreign_keys(lock));
  // Each parent key read once; each table that refers to one read once for all its references.
  std::map<std::pair<std::string, std::string>, std::unique_ptr<ParentKeys>> parents;
  std::map<std::string, References> by_child;
  std::set<std::string> left_to_pragma;
  for (const auto& key : keys) {
    if (!checked_by_set(lock.connection(), key)) {
      left_to_pragma.insert(key.child);
      continue;
    }
    auto& parent = parents[{key.parent, key.columns[0].second}];
    if (!parent) {
      parent = std::make_unique<ParentKeys>();
      parent->table = key.parent;
      KV_TRY(read_keys(lock, key.parent, key.columns[0].second, parent->keys));
    }
    by_child[key.child].emplace_back(key.columns[0].first, parent.get());
  }
  for (const auto& [child, references] : by_child) {
    if (left_to_pragma.contains(child)) continue;  // the pragma checks all of that table's references
    KV_ASSIGN(broken, first_missing(lock, child, references));
    if (broken) return broken;
  }
  for (const auto& child : left_to_pragma) {
    KV_ASSIGN(broken, first_from_pragma(lock, child));
    if (broken) return broken;
  }
  return std::optional<std::string>();
}

}  // namespace kelvoran
