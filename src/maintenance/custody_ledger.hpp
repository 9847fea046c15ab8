#pragma once
#include <memory>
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

 private:
  ArchiveHandles handles_;
};

}  // namespace kelvoran
