/*
 * Closes the shared connection when its owner ends, and begins, commits or rolls back transactions
 * on it.
 */
#include "database/database.hpp"

namespace kelvoran {

Database::Database(sqlite3* connection, std::string path)
    : connection_(connection), path_(std::move(path)), write_back_(path_) {}

Database::~Database() {
  write_back_.wait_idle();
  sqlite3_close_v2(connection_);
}

Result<Transaction> Transaction::begin(const DatabaseLock& lock) {
  KV_TRY(execute_batch(lock.connection(), "BEGIN IMMEDIATE"));
  return Transaction(lock.connection());
}

Transaction::~Transaction() {
  // The result is dropped, since a destructor cannot return it. A moved-from transaction is no
  // longer open and does nothing.
  if (open_) sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
  KV_TRY(execute_batch(connection_, "COMMIT"));
  open_ = false;
  return {};
}

}  // namespace kelvoran
