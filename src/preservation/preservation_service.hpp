#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "store/archive_handles.hpp"
namespace kelvoran {

// What the preservation commands reach: the archive's database and its object store.
class PreservationService {
 public:
  PreservationService(DatabaseHandle db, ObjectStoreHandle store, ArchiveHandles handles)
      : db_(std::move(db)), store_(std::move(store)), handles_(std::move(handles)) {}

  const Database& database() const { return *db_; }
  const ObjectStore& store() const { return *store_; }

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  ArchiveHandles handles_;
};

}  // namespace kelvoran
