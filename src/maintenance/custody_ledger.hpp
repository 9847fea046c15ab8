#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "store/archive_handles.hpp"
namespace kelvoran {

class CustodyLedger {
 public:
  explicit CustodyLedger(ArchiveHandles handles) : handles_(std::move(handles)) {}
  const Database& database() const { return *handles_.database; }
  const ObjectStore& store() const { return *handles_.store; }
  // Held by each storage operation (retention, collection, audit, memory report) for its whole
  // run, so one walks or rewrites the store at a time.
  std::mutex& storage_operations() const { return storage_operations_; }

 private:
  ArchiveHandles handles_;
  mutable std::mutex storage_operations_;
};

}  // namespace kelvoran
