#pragma once
// Files of the thumbnail and difference-image caches. A cache file is served as immutable for a
// year, so it is never written in place: the bytes go to a temporary file in the same folder,
// are synced, and are renamed over the name, so a reader sees the whole file or none.
#include <optional>
#include <string>
#include <string_view>

#include "core/engine_error.hpp"

namespace kelvoran {

// The whole file, or nothing when it cannot be read for any reason.
std::optional<std::string> read_cache_file(const std::string& path);

// Creates the missing parent folders (mode 0777 less the umask; failures are left to the
// write), writes the bytes beside the target under a name of this process and thread, syncs
// and renames it into place. IoAt on the failing path; the temporary file is removed on failure.
Status write_cache_file(const std::string& path, std::string_view bytes);

}  // namespace kelvoran
