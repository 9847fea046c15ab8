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

std::string text_literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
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

// A parent key's set of present keys, asked as the SQL function `function`.
struct ParentKeys {
  std::string table;
  std::string function;
  IdSet keys;
  std::unique_ptr<IdSetFunction> defined;
};

using References = std::vector<std::pair<std::string, const ParentKeys*>>;  // (column, parent key)

// The first row of `child` with a reference, among `references`, that names a missing key, with
// the parent's table: one pass over the table for all its references.
Result<std::optional<std::string>> first_missing(const DatabaseLock& lock, const std::string& child,
                                                 const References& references) {
  std::string where;
  std::string which = "CASE";
  for (const auto& [column, parent] : references) {
    const std::string missing = fmt::format("({0} IS NOT NULL AND NOT {1}({0}))", quoted(column), parent->function);
    where += (where.empty() ? "" : " OR ") + missing;
    which += fmt::format(" WHEN {} THEN {}", missing, text_literal(parent->table));
  }
  KV_ASSIGN(stmt, lock.prepare(fmt::format("SELECT rowid, {} END FROM main.{} WHERE {} LIMIT 1", which,
                                           quoted(child), where)));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(fmt::format("{} row {} -> {}", child, stmt.column_int(0), stmt.column_text(1)));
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
      parent->function = fmt::format("referenced_key_{}", parents.size());
      KV_TRY(read_keys(lock, key.parent, key.columns[0].second, parent->keys));
      KV_ASSIGN(defined, IdSetFunction::define(lock.connection(), parent->function.c_str(), parent->keys));
      parent->defined = std::move(defined);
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
