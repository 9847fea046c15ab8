#pragma once
// The shared handle through which claims are explained: the archive's database and object store.
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/archive_handles.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class ProvenanceExplainer {
 public:
  ProvenanceExplainer(DatabaseHandle db, ObjectStoreHandle store, ArchiveHandles handles)
      : db_(std::move(db)), store_(std::move(store)), handles_(std::move(handles)) {}

  const Database& database() const { return *db_; }
  const ObjectStore& store() const { return *store_; }

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  ArchiveHandles handles_;
};

}  // namespace kelvoran
