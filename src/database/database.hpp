#pragma once
// The archive's one SQLite connection behind one lock. SQLite's own connection mutex is off,
// so holding a DatabaseLock is the only way any thread may run a statement. The lock serves
// threads in the order they ask (FairLock), so no thread waits behind a maintenance loop for
// longer than the loop's current batch and the turns of those that asked before it.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "database/fair_lock.hpp"
#include "database/statement.hpp"
#include "database/statement_cache.hpp"
#include "database/wal_write_back.hpp"
#include "database/row_changes.hpp"

namespace kelvoran {

inline constexpr int64_t kSchemaVersion = 7;

class DatabaseLock;

class Database {
 public:
  // Takes ownership of an open connection.
  explicit Database(sqlite3* connection, std::string path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }

  // Writes the write-ahead log back into the file apart from this connection and its lock (see
  // WalWriteBack); for a commit made with the automatic write-back held off.
  void write_back_log() const { write_back_.request(); }
  void wait_for_log_write_back() const { write_back_.wait_idle(); }

  // Every row the connection writes from now on is told to the listener (row_changes.hpp) until
  // it is removed; both under the lock the caller holds.
  void add_row_listener(const DatabaseLock& lock, RowChangeListener* listener) const;
  void remove_row_listener(const DatabaseLock& lock, RowChangeListener* listener) const;

  // Queries performed: raised by one just before each lock_database hold that a report counts.
  void count_query() const { queries_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t queries_performed() const { return queries_.load(std::memory_order_relaxed); }

  // The threads waiting for the connection now, for tests that order threads without a clock.
  size_t lock_waiters() const { return lock_.waiters(); }

 private:
  friend class DatabaseLock;
  sqlite3* connection_;
  std::string path_;
  mutable FairLock lock_;
  mutable std::atomic<uint64_t> queries_{0};
  mutable WalWriteBack write_back_;
  mutable std::vector<RowChangeListener*> row_listeners_;  // under the lock
};

using DatabaseHandle = std::shared_ptr<Database>;

// Exclusive access to the connection while it lives. Hold it only for statements or one transaction.
class DatabaseLock {
 public:
  explicit DatabaseLock(const Database& db) : lock_(db.lock_), connection_(db.connection_) {}
  sqlite3* connection() const { return connection_; }
  Result<Statement> prepare(std::string_view sql) const {
    return cache_ ? cache_->lend(sql) : Statement::prepare(connection_, sql);
  }
  Status execute(const std::string& sql) const { return execute_batch(connection_, sql); }
  // From now on statements are lent by `cache` (made for this connection, dropped before this
  // lock), so a long loop of the same statements in one hold parses each once.
  void reuse_statements(StatementCache& cache) { cache_ = &cache; }

 private:
  std::unique_lock<FairLock> lock_;
  sqlite3* connection_;
  StatementCache* cache_ = nullptr;
};

inline DatabaseLock lock_database(const Database& db) { return DatabaseLock(db); }

// BEGIN on construction (IMMEDIATE, so a writer never upgrades mid-way); ROLLBACK on
// destruction unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(const DatabaseLock& lock);
  Transaction(Transaction&& other) noexcept : connection_(other.connection_), open_(other.open_) { other.open_ = false; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(sqlite3* c) : connection_(c), open_(true) {}
  sqlite3* connection_;
  bool open_;
};

}  // namespace kelvoran
