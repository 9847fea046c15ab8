#pragma once
// Durability helpers: after a rename into a folder, the folder itself must be synced, or a crash
// can lose the new name although the file's bytes were flushed.
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

// fsync of an open descriptor, retried when interrupted. IoAt on path.
Status sync_descriptor(int fd, const std::string& path);
// Opens the folder read-only and fsyncs it. IoAt on the folder.
Status sync_folder(const std::string& folder);
// The folder part of a path ("." when there is none, "/" for a file in the root).
std::string parent_folder_of(const std::string& path);

}  // namespace kelvoran
