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

// The first row of `child` whose reference in one of `columns` is not a key of `keys`.
Result<std::optional<int64_t>> first_missing(const DatabaseLock& lock, const std::string& child,
                                             const std::vector<std::string>& columns, const IdSet& keys) {
  KV_ASSIGN(function, IdSetFunction::define(lock.connection(), "referenced_key", keys));
  std::string where;
  for (const auto& column : columns) {
    if (!where.empty()) where += " OR ";
    where += fmt::format("({0} IS NOT NULL AND NOT referenced_key({0}))", quoted(column));
  }
  KV_ASSIGN(stmt, lock.prepare(fmt::format("SELECT rowid FROM main.{} WHERE {} LIMIT 1", quoted(child), where)));
  KV_ASSIGN(row, stmt.step());
  if (!row) return std::optional<int64_t>();
  return std::optional<int64_t>(stmt.column_int(0));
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
  // Per parent key: the tables and columns that refer to it, one pass over each such table.
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::vector<std::string>>> by_parent;
  std::set<std::string> left_to_pragma;
  for (const auto& key : keys) {
    if (checked_by_set(lock.connection(), key)) {
      by_parent[{key.parent, key.columns[0].second}][key.child].push_back(key.columns[0].first);
    } else {
      left_to_pragma.insert(key.child);
    }
  }
  for (const auto& [parent, children] : by_parent) {
    IdSet present;
    KV_TRY(read_keys(lock, parent.first, parent.second, present));
    for (const auto& [child, columns] : children) {
      KV_ASSIGN(missing, first_missing(lock, child, columns, present));
      if (missing) return std::optional<std::string>(fmt::format("{} row {} -> {}", child, *missing, parent.first));
    }
  }
  for (const auto& child : left_to_pragma) {
    KV_ASSIGN(broken, first_from_pragma(lock, child));
    if (broken) return broken;
  }
  return std::optional<std::string>();
}

}  // namespace kelvoran
