/*
 * Takes over a database handle, an object store handle and a share in an artifact registry at
 * construction, keeping the registry alive while the object lives.
 */
#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "archaeology/artifact_registry.hpp"
namespace kelvoran {

class Investigator {
 public:
  Investigator(DatabaseHandle db, ObjectStoreHandle store, std::shared_ptr<ArtifactRegistry> registry)
      : db_(std::move(db)), store_(std::move(store)), registry_(std::move(registry)) {}

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  std::shared_ptr<ArtifactRegistry> registry_;
};

}  // namespace kelvoran
