/*
 * Connects recording to indexing: offered hashes go to a worker whose job runs
 * index_recorded_content on the shared database, store and decode budget.
 */
#include "memory/memory_index.hpp"

#include "archaeology/container/decode_charge.hpp"
#include "core/engine_settings.hpp"
#include "memory/index/visual_index.hpp"

namespace kelvoran {

// Members initialise in declaration order, so db_ is filled before attach uses it; the parameter
// has been moved from by then. The worker comes last because its job copies the three handles.
MemoryIndex::MemoryIndex(DatabaseHandle db, ObjectStoreHandle store, size_t queue_capacity,
                         std::shared_ptr<ByteBudget> decode_budget)
    : db_(std::move(db)),
      store_(std::move(store)),
      indexable_(IndexableContents::attach(db_)),
      decode_budget_(decode_budget ? std::move(decode_budget) : make_decode_budget(kDefaultDecodeMemoryBytes)) {
  // The job holds the shared handles, never this object, so the worker can outlive nothing it uses.
  worker_ = std::make_unique<IndexingWorker>(
      [db = db_, store = store_, budget = decode_budget_](const std::string& hash) {
        index_recorded_content(*db, *store, hash, budget.get());
      },
      queue_capacity);
}

void MemoryIndex::offer_recorded_content(const std::string& content_hash) { worker_->offer(content_hash); }

bool MemoryIndex::wait_until_indexing_idle(std::chrono::milliseconds timeout) {
  return worker_->wait_until_idle(timeout);
}

}  // namespace kelvoran
