#pragma once
// One folder of a walk of the object store, and what walks of folders found: the measure, the
// listed objects and the warnings for what could not be read. A walk logs nothing itself; its
// warnings are logged by whoever joins the walks, in the order one thread would have met them.
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.hpp"
#include "store/store_walk.hpp"

namespace kelvoran {

// What a walk is for: the measure (every regular file at any depth, its own log line for what
// cannot be read) and the list (the files two levels down whose folder and name form a hash, the
// audit's log line for a root or shard folder that cannot be read).
struct WalkPurpose {
  bool measure = false;
  bool list = false;
};

// A warning met during a walk, kept to be logged later.
struct WalkWarning {
  LogMessage message;
  std::string error;
};

struct FolderWalk {
  StoreWalk found{};
  std::vector<WalkWarning> warnings{};
};

// Walks `folder` at `depth` (0 the root, 1 a shard folder named `shard`, whose files are the
// listed objects; deeper folders are only measured) into `walk`. With `below` null the folders
// under it are walked in turn, in readdir order, once its own entries are; otherwise their
// names are added to `below` in that order and left to the caller.
void walk_store_folder(const std::string& folder, int depth, std::string_view shard, WalkPurpose purpose,
                       FolderWalk& walk, std::vector<std::string>* below = nullptr);

// Adds `part` (a walk met after `into`'s) to `into`: totals, listed objects and warnings.
void append_walk(FolderWalk& into, FolderWalk&& part);

// Logs the walk's warnings in their order.
void log_walk_warnings(const FolderWalk& walk);

}  // namespace kelvoran
