#pragma once
// Finding a row whose reference names a row that does not exist, for work done with
// foreign-key enforcement off.
#include <optional>
#include <string>

#include "core/engine_error.hpp"
#include "database/database.hpp"

namespace kelvoran {

// The first row of the archive's tables whose foreign key names a missing row, as
// "{table} row {rowid} -> {parent}", or nothing when every reference holds: what
// PRAGMA foreign_key_check reports. A reference to a text key of another table is checked
// against the keys read once into a hash set (the pragma searches the parent's index once per
// row and reference, several times slower over a million rows); any other kind of key is left
// to the pragma. Runs under the caller's lock, inside its transaction when it has one.
Result<std::optional<std::string>> first_broken_reference(const DatabaseLock& lock);

}  // namespace kelvoran
