#pragma once
// Content-addressed object store: objects/<2 hex>/<62 hex>, written through objects/.tmp.
#include <memory>
#include <string>

namespace kelvoran {

class ObjectStore {
 public:
  ObjectStore(std::string root, std::string staging) : root_(std::move(root)), staging_(std::move(staging)) {}
  const std::string& root() const { return root_; }
  const std::string& staging() const { return staging_; }

 private:
  std::string root_;
  std::string staging_;
};

using ObjectStoreHandle = std::shared_ptr<ObjectStore>;

}  // namespace kelvoran
