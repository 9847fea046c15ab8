#pragma once
// Filled batches from one producing thread to one consuming thread and the emptied ones back,
// with a fixed number of batches in all: a producer that is ahead waits for a batch to come back,
// so memory stays bounded whatever the number of rows.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvoran {

template <class Batch>
class BatchHandoff {
 public:
  explicit BatchHandoff(size_t batches) : spare_(batches) {}

  // Producer: an empty batch to fill.
  Batch take_spare() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !spare_.empty(); });
    Batch batch = std::move(spare_.back());
    spare_.pop_back();
    return batch;
  }

  void hand_over(Batch batch) {
    {
      std::lock_guard lock(mutex_);
      filled_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }

  // Producer: no more batches will come.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  // Consumer: the next filled batch in order, or none once finished and drained.
  std::optional<Batch> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !filled_.empty() || finished_; });
    if (filled_.empty()) return std::nullopt;
    Batch batch = std::move(filled_.front());
    filled_.pop_front();
    return batch;
  }

  void give_back(Batch batch) {
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(batch));
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch> spare_;
  std::deque<Batch> filled_;
  bool finished_ = false;
};

}  // namespace kelvoran
