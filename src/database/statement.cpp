/*
 * Wraps prepared SQLite statements and turns result codes into errors that callers can pass on. A
 * statement is prepared, bound, stepped until it answers false with columns read between steps,
 * and reset before it is run again. It either owns its handle or has it on loan from a cache, and
 * lent_ decides which way release() lets go of it. Error text is the connection's latest, so it is
 * fetched right after the failing call.
 */
#include "database/statement.hpp"

#include <fmt/format.h>

#include <utility>

namespace kelvoran {

// SQLite leaves the connection null when it cannot allocate one, and then there is no handle to
// ask for a message.
EngineError sqlite_error(sqlite3* db) { return database_error(db ? sqlite3_errmsg(db) : "out of memory"); }
EngineError sqlite_error_code(int rc) { return database_error(sqlite3_errstr(rc)); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The current handle must go before it is overwritten, or it would leak or stay marked as
    // lent. The self-assignment test keeps this from releasing the very handle being kept.
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (!stmt_) return;
  if (lent_) {
    // Back to the cache as a fresh one: not running, no values bound.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps bound values, so without this the next borrower would start with the
    // previous one's parameters.
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
    lent_ = nullptr;
  } else {
    sqlite3_finalize(stmt_);
  }
  // A null handle makes a second release, or the destructor of a moved-from statement, do nothing.
  stmt_ = nullptr;
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  Statement s;
  s.db_ = db;
  // The length is passed, so the view needs no terminating zero. Only the first statement in the
  // text is compiled.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s.stmt_, nullptr) != SQLITE_OK) {
    return fail(sqlite_error(db));
  }
  return s;
}

#define KV_BIND(call)                               \
  do {                                              \
    if ((call) != SQLITE_OK) return fail(sqlite_error(db_)); \
    return {};                                      \
  } while (0)

Status Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before the
  // step.
  KV_BIND(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}
Status Statement::bind_int(int index, int64_t value) { KV_BIND(sqlite3_bind_int64(stmt_, index, value)); }
Status Statement::bind_double(int index, double value) { KV_BIND(sqlite3_bind_double(stmt_, index, value)); }
Status Statement::bind_null(int index) { KV_BIND(sqlite3_bind_null(stmt_, index)); }
Status Statement::bind_optional_text(int index, const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}
Status Statement::bind_optional_int(int index, const std::optional<int64_t>& value) {
  return value ? bind_int(index, *value) : bind_null(index);
}
#undef KV_BIND

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error(db_));
}

Result<int64_t> Statement::execute() {
  for (;;) {
    KV_ASSIGN(row, step());
    if (!row) break;
  }
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, so the number means something
  // only after one of those.
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

Status Statement::reset() {
  // The code returned here repeats the failure of the last step, which step() has already
  // reported, so it is ignored.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::column_int(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }
std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  // The byte count is asked for after the text, since fetching the text may convert the value and
  // change its length. Using the count also keeps embedded zero bytes.
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}
std::string_view Statement::column_text_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}
std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}
std::optional<int64_t> Statement::column_optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_int(column);
}

Status execute_batch(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is copied before it is freed; freeing a null one does nothing.
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return fail(database_error(std::move(text)));
  }
  return {};
}

// Only the first row's first column is read, and a NULL there gives 0.
Result<int64_t> query_int(sqlite3* db, std::string_view sql) {
  KV_ASSIGN(stmt, Statement::prepare(db, sql));
  KV_ASSIGN(row, stmt.step());
  if (!row) return fail(database_error("query returned no rows"));
  return stmt.column_int(0);
}

namespace {

std::string_view storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

}  // namespace

Status column_type_error(int found, int column, std::string_view name) {
  return fail(database_error(
      fmt::format("Invalid column type {} at index: {}, name: {}", storage_type_name(found), column, name)));
}

Status expect_column_type(const Statement& stmt, int column, int type) {
  // Check before reading the column, since a converting read makes its reported type unreliable. A
  // NULL in column 3, created_at, read as an integer gives "Invalid column type Null at index: 3,
  // name: created_at".
  const int found = sqlite3_column_type(stmt.raw(), column);
  if (found == type) return {};
  const char* name = sqlite3_column_name(stmt.raw(), column);
  return column_type_error(found, column, name ? name : "");
}

}  // namespace kelvoran
