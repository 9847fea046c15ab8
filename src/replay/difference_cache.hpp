#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class DifferenceCache {
 public:
  DifferenceCache(std::string folder, DatabaseHandle db, ObjectStoreHandle store)
      : folder_(std::move(folder)), db_(std::move(db)), store_(std::move(store)) {}
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
};

}  // namespace kelvoran
