#pragma once
// Content-addressed object store. The object with hash h lives at objects/h[0..2]/h[2..64] and
// is written through the staging folder objects/.tmp: bytes are copied in under a temporary
// name, hashed while copying, synced, then moved into place by one rename. An object file is
// never rewritten in place, so readers need no lock.
#include <memory>
#include <string>
#include <utility>

#include "database/object_rows.hpp"  // upsert_object_row
#include "store/admission.hpp"
#include "store/confirmation.hpp"
#include "store/content_hash.hpp"
#include "store/object_files.hpp"
#include "store/path_names.hpp"
#include "store/staging.hpp"
#include "store/store_walk.hpp"

namespace kelvoran {

class ObjectStore {
 public:
  // root: the "objects" folder of the archive; staging: its ".tmp" folder.
  ObjectStore(std::string root, std::string staging) : root_(std::move(root)), staging_(std::move(staging)) {}
  const std::string& root() const { return root_; }
  const std::string& staging() const { return staging_; }

 private:
  std::string root_{};
  std::string staging_{};
};

using ObjectStoreHandle = std::shared_ptr<ObjectStore>;

}  // namespace kelvoran
