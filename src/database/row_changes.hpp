#pragma once
// The rows the archive's connection writes, told to whatever keeps in memory something that
// follows them (the history mirror, the visual index's indexable contents). SQLite gives a
// connection one update hook; the database owns it and hands each change to every listener
// added with Database::add_row_listener.
//
// SQLite reports every row inserted, updated or deleted, those of triggers and foreign-key
// actions included, and also writes that a transaction later rolls back. It does not report rows
// deleted by emptying a table in one statement (its truncate optimisation) or by REPLACE
// conflict resolution: a listener learns of those another way (a project's deletion empties
// tables so, and deletes its project row, which is reported).
#include <cstdint>
#include <string_view>

namespace kelvoran {

class RowChangeListener {
 public:
  virtual ~RowChangeListener() = default;
  // `op` is SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE; `schema` is "main" for the archive's
  // own tables. Called inside the statement that writes the row, on the writing thread, while it
  // holds the database lock: a listener only notes the change and returns.
  virtual void row_changed(int op, std::string_view schema, std::string_view table, int64_t rowid) = 0;
};

}  // namespace kelvoran
