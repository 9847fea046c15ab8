#pragma once
// Statements prepared once and lent again for as long as one lock hold lasts: a loop that runs
// the same few statements thousands of times in one transaction (a recording batch writing its
// versions) parses each of them once instead of once per row. A statement comes back reset, its
// bindings cleared, when the borrower drops it; one asked for while it is still lent is prepared
// afresh and finalized as usual, so nested use never shares a statement.
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/engine_error.hpp"
#include "database/statement.hpp"

namespace kelvoran {

class StatementCache {
 public:
  explicit StatementCache(sqlite3* connection) : connection_(connection) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Finalizes every statement: each one lent must have been dropped by then.
  ~StatementCache();

  Result<Statement> lend(std::string_view sql);

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  sqlite3* connection_;
  std::unordered_map<std::string, Entry> entries_;  // nodes never move, so `lent` has one address
};

}  // namespace kelvoran
