#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "store/archive_handles.hpp"
namespace kelvoran {

class ProvenanceExplainer {
 public:
  ProvenanceExplainer(DatabaseHandle db, ObjectStoreHandle store, ArchiveHandles handles)
      : db_(std::move(db)), store_(std::move(store)), handles_(std::move(handles)) {}

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  ArchiveHandles handles_;
};

}  // namespace kelvoran
