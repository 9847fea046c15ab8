#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "replay/thumbnail_cache.hpp"
namespace kelvoran {

class ArtifactRegistry {
 public:
  ArtifactRegistry(std::string data_dir, DatabaseHandle db, ObjectStoreHandle store, std::shared_ptr<ThumbnailCache> thumbs)
      : data_dir_(std::move(data_dir)), db_(std::move(db)), store_(std::move(store)), thumbs_(std::move(thumbs)) {}

 private:
  std::string data_dir_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  std::shared_ptr<ThumbnailCache> thumbs_;
};

}  // namespace kelvoran
