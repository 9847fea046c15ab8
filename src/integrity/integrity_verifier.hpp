/*
 * Keeps a set of archive handles, moved in at construction, for as long as the object lives.
 */
#pragma once
#include <memory>
#include <string>

#include "database/database.hpp"
#include "store/object_store.hpp"
#include "store/archive_handles.hpp"
namespace kelvoran {

class IntegrityVerifier {
 public:
  explicit IntegrityVerifier(ArchiveHandles handles) : handles_(std::move(handles)) {}

 private:
  ArchiveHandles handles_;
};

}  // namespace kelvoran
