#pragma once
// Where a file the user saves from the archive (a past version, a diagnostic report) may go.
// Writing one into the archive's own folder would replace the database, its log, the lock or a
// stored object, so every command that writes where a save dialog answered checks here first.
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// Refuses a destination that is not an absolute path, holds a NUL (anywhere) or another control
// character (in the new file's name), or lies inside the archive folder, compared by whole
// components after resolving the folders that exist the way the system walks the path (links
// followed, ".." taken from where a link led). Invalid in every case; nothing is touched.
Status check_export_destination(const std::string& destination, const std::string& archive_dir);

}  // namespace kelvoran
