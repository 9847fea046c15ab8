#pragma once
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// The pair several services embed.
struct ArchiveHandles {
  DatabaseHandle database;
  ObjectStoreHandle store;
};

}  // namespace kelvoran
