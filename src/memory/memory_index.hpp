#pragma once
// The handle of the visual memory index in AppState: the archive it reads and writes, the
// indexable contents it follows, and the indexing worker that the recording hook feeds.
#include <chrono>
#include <memory>
#include <string>

#include "core/byte_budget.hpp"
#include "database/database.hpp"
#include "memory/index/indexable_contents.hpp"
#include "memory/index/indexing_worker.hpp"
#include "store/object_store.hpp"

namespace kelvoran {

class MemoryIndex {
 public:
  // `decode_budget`: the program's budget of decoded bytes, shared with its other pools; none
  // gives the index one of its own of the default size.
  MemoryIndex(DatabaseHandle db, ObjectStoreHandle store, size_t queue_capacity = IndexingWorker::kDefaultCapacity,
              std::shared_ptr<ByteBudget> decode_budget = nullptr);

  const DatabaseHandle& database() const { return db_; }
  const ObjectStoreHandle& store() const { return store_; }
  // The indexable contents, followed in memory (see indexable_contents.hpp).
  IndexableContents& indexable() const { return *indexable_; }
  // Every decode of the index's work (the recording hook's, catch-up's) is charged here.
  ByteBudget& decode_budget() const { return *decode_budget_; }

  // The recording hook: queues a newly recorded content for the indexing worker and returns at
  // once. A full queue drops the hash; catch-up indexes it later.
  void offer_recorded_content(const std::string& content_hash);
  // Tests: waits until the worker has measured everything offered so far.
  bool wait_until_indexing_idle(std::chrono::milliseconds timeout);

 private:
  DatabaseHandle db_;
  ObjectStoreHandle store_;
  std::shared_ptr<IndexableContents> indexable_;
  std::shared_ptr<ByteBudget> decode_budget_;
  std::unique_ptr<IndexingWorker> worker_;
};

}  // namespace kelvoran
