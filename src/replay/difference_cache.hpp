#pragma once
// Difference images of two recorded versions, made on demand and kept by content in the
// archive's "diffs" folder: diffs/k[0..2]/k[2..].png with k the pair's difference_image_key.
// Two pairs of versions with the same before and after contents share one image.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine_error.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class DifferenceCache {
 public:
  DifferenceCache(std::string folder, DatabaseHandle db, ObjectStoreHandle store)
      : folder_(std::move(folder)), db_(std::move(db)), store_(std::move(store)) {}
  const std::string& folder() const { return folder_; }
  const Database& database() const { return *db_; }
  const ObjectStore& store() const { return *store_; }

 private:
  std::string folder_;
  DatabaseHandle db_;
  ObjectStoreHandle store_;
};

// The version of the image analysis of two recorded versions, mixed into the key.
inline constexpr int kDifferenceKeyVersion = 2;

// SHA-256 (64 lower-case hex digits) of "{earlier}|{later}|2". Depends on the order.
std::string difference_image_key(std::string_view earlier_hash, std::string_view later_hash);

// folder / k[0..2] / (k[2..] + ".png").
std::string difference_image_path(const std::string& folder, std::string_view key);

// The PNG bytes of the difference image of two versions, from the cache or rendered and then
// cached (best effort: a failed write logs the WARN "could not cache difference image").
// NotFound "snapshot {id}"; ObjectMissing when a version's bytes were not retained; Invalid
// when either is not a raster image or cannot be decoded; the errors of the object store and
// of render_difference_image.
Result<std::string> render_difference(const DifferenceCache& cache, std::string_view before_id,
                                      std::string_view after_id);

}  // namespace kelvoran
