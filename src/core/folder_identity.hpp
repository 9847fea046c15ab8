#pragma once
// What a folder is, whatever path names it: its device and inode. A path can be made to name
// another folder later (moved aside, replaced by a link, bind-mounted elsewhere); comparing
// identities, never spellings, tells whether two paths name one folder.
#include <sys/types.h>

#include <compare>
#include <string>

#include "core/engine_error.hpp"

namespace kelvoran {

struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  auto operator<=>(const FolderIdentity&) const = default;
};

// The identity of the folder at `path`, links followed. IoAt on the path.
Result<FolderIdentity> folder_identity(const std::string& path);

}  // namespace kelvoran
