#include "database/row_changes.hpp"

#include <algorithm>

#include "database/database.hpp"

namespace kelvoran {
namespace {

void hand_out_row_change(void* listeners, int op, const char* schema, const char* table, sqlite3_int64 rowid) {
  for (RowChangeListener* listener : *static_cast<const std::vector<RowChangeListener*>*>(listeners)) {
    listener->row_changed(op, schema, table, rowid);
  }
}

}  // namespace

// The list is changed and read only under the database lock: the hook runs inside statements.
void Database::add_row_listener(const DatabaseLock& lock, RowChangeListener* listener) const {
  if (row_listeners_.empty()) sqlite3_update_hook(lock.connection(), &hand_out_row_change, &row_listeners_);
  row_listeners_.push_back(listener);
}

void Database::remove_row_listener(const DatabaseLock& lock, RowChangeListener* listener) const {
  std::erase(row_listeners_, listener);
  if (row_listeners_.empty()) sqlite3_update_hook(lock.connection(), nullptr, nullptr);
}

}  // namespace kelvoran
