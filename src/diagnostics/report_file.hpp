#pragma once
// Writing a report where the user chose: the whole text goes to a temporary file beside the
// destination, is synced, and replaces the destination by one rename, so the chosen path never
// holds half a report.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

// Creates the destination's missing folders, then writes `text` there as above. Returns the
// number of bytes written. IoAt on the folder that cannot be created, on the temporary file
// for opening, writing and syncing, and on the destination for the rename; the temporary file
// is removed on every failure. Invalid when the path names no file.
Result<uint64_t> write_report_file(const std::string& destination, std::string_view text);

}  // namespace kelvoran
