#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class MemoryIndex {
 public:
  MemoryIndex(DatabaseHandle db, ObjectStoreHandle store) : db_(std::move(db)), store_(std::move(store)) {}

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
};

}  // namespace kelvoran
