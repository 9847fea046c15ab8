#pragma once
// Writing a report where the user chose: the whole text goes to a temporary file beside the
// destination, is synced, and replaces the destination by one rename (then the folder is synced),
// so the chosen path never holds half a report.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"
#include "restore/destination_locks.hpp"

namespace kelvoran {

// Creates the destination's missing folders, then writes `text` there as above. Returns the
// number of bytes written. IoAt on the folder that cannot be created, on the temporary file
// for opening, writing and syncing, and on the destination for the rename; the temporary file
// is removed on every failure. Invalid when the path names no file. The destination's lock is
// held from the temporary file's creation to the rename, as for exports and restores.
Result<uint64_t> write_report_file(DestinationLocks& locks, const std::string& destination, std::string_view text);

}  // namespace kelvoran
