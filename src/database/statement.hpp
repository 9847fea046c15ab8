#pragma once
// Thin RAII wrappers over sqlite3 statements. Parameters are numbered (?1, ?2, ...).
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

EngineError sqlite_error(sqlite3* db);
EngineError sqlite_error_code(int rc);

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_), lent_(other.lent_) {
    other.stmt_ = nullptr;
    other.lent_ = nullptr;
  }
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Status bind_text(int index, std::string_view value);
  Status bind_int(int index, int64_t value);
  Status bind_double(int index, double value);
  Status bind_null(int index);
  Status bind_optional_text(int index, const std::optional<std::string>& value);
  Status bind_optional_int(int index, const std::optional<int64_t>& value);

  // true: a row is ready; false: done.
  Result<bool> step();
  // Runs to completion, expecting no rows; returns sqlite3_changes.
  Result<int64_t> execute();
  Status reset();

  bool is_null(int column) const;
  int64_t column_int(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The text in place: valid until the next step or reset. Empty for NULL.
  std::string_view column_text_view(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<int64_t> column_optional_int(int column) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class StatementCache;
  // Finalizes the statement, or gives a lent one back to its cache.
  void release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* lent_ = nullptr;  // set while a StatementCache lends the statement
};

// A column must hold the storage type it is read as: a NULL where an instant belongs is a
// damaged row, not the instant 0. Database "Invalid column type {Type} at index: {i}, name: {name}".
Status expect_column_type(const Statement& stmt, int column, int type);
// The same error for a column of storage type `found`, reported at `column` and `name`.
Status column_type_error(int found, int column, std::string_view name);

// Runs a batch of statements with sqlite3_exec.
Status execute_batch(sqlite3* db, const std::string& sql);

// Reads one integer from a single-row query (PRAGMA user_version, COUNT(*), ...).
Result<int64_t> query_int(sqlite3* db, std::string_view sql);

}  // namespace kelvoran
