#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace kelvoran
