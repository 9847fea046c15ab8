#pragma once
// The one recording service shared by every watcher, the rescan command and restore.
#include <functional>
#include <memory>
#include <mutex>

#include "core/engine_settings.hpp"
#include "database/database.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

// Called once for every newly recorded version whose bytes were kept; takes the content hash text.
using MemoryIndexHook = std::function<void(const std::string& content_hash)>;

class Recorder {
 public:
  Recorder(DatabaseHandle db, ObjectStoreHandle store, EngineSettings settings)
      : db_(std::move(db)), store_(std::move(store)), settings_(settings), memory_hook_([](const std::string&) {}) {}

  // Replaced once by start-up, before the Recorder is shared.
  void set_memory_index_hook(MemoryIndexHook hook) { memory_hook_ = std::move(hook); }

  const DatabaseHandle& database() const { return db_; }
  const ObjectStoreHandle& store() const { return store_; }
  const EngineSettings& settings() const { return settings_; }

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  EngineSettings settings_;
  MemoryIndexHook memory_hook_;
};

}  // namespace kelvoran
