/*
 * Gathers the handles an archive is read through into one object; the constructor takes each by
 * value and moves it into place, and only the registry can be reached again from outside.
 */
#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "archaeology/investigator.hpp"
#include "store/archive_handles.hpp"
namespace kelvoran {

class ContinuityTracer {
 public:
  ContinuityTracer(DatabaseHandle db, std::shared_ptr<ArtifactRegistry> registry, std::shared_ptr<Investigator> investigator,
                   ObjectStoreHandle store, ArchiveHandles handles)
      : db_(std::move(db)), registry_(std::move(registry)), investigator_(std::move(investigator)),
        store_(std::move(store)), handles_(std::move(handles)) {}

  // The registry a trace reads artifacts, relations and stored bytes through.
  const std::shared_ptr<ArtifactRegistry>& registry() const { return registry_; }

 private:
  DatabaseHandle db_;
  // registry() returns a reference to this member, so a caller that may outlive the tracer must
  // copy the pointer.
  std::shared_ptr<ArtifactRegistry> registry_;
  std::shared_ptr<Investigator> investigator_;
  ObjectStoreHandle store_;
  ArchiveHandles handles_;
};

}  // namespace kelvoran
