/*
 * Keys each prepared statement by its SQL text and lends its handle with a pointer to the entry's
 * `lent` flag, which must outlive the borrower.
 */
#include "database/statement_cache.hpp"

#include <utility>

namespace kelvoran {

StatementCache::~StatementCache() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
}

Result<Statement> StatementCache::lend(std::string_view sql) {
  auto found = entries_.find(std::string(sql));
  if (found == entries_.end()) {
    KV_ASSIGN(fresh, Statement::prepare(connection_, sql));
    // Takes the handle out of `fresh`, so the cache alone finalizes it.
    found = entries_.emplace(std::string(sql), Entry{std::exchange(fresh.stmt_, nullptr), false}).first;
  } else if (found->second.lent) {
    return Statement::prepare(connection_, sql);
  }
  Statement lent;
  lent.db_ = connection_;
  lent.stmt_ = found->second.stmt;
  lent.lent_ = &found->second.lent;
  found->second.lent = true;
  return lent;
}

}  // namespace kelvoran
