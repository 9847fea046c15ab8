/*
 * Producers pass hashes through a mutex-guarded queue to one thread, which runs the job with the
 * mutex released, so an offer never waits for a measurement.
 */
#include "memory/index/indexing_worker.hpp"

#include "core/thread_name.hpp"

namespace kelvoran {

// A capacity of 0 becomes 1, since otherwise every offer would be refused. `thread_` is declared
// last, so all that `run` uses exists before it starts.
IndexingWorker::IndexingWorker(Job job, size_t capacity)
    : job_(std::move(job)), capacity_(capacity == 0 ? 1 : capacity), thread_([this] { run(); }) {}

IndexingWorker::~IndexingWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

bool IndexingWorker::offer(std::string content_hash) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(content_hash));
  }
  wake_.notify_one();
  return true;
}

bool IndexingWorker::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: the last hash leaves it before its job runs.
  return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void IndexingWorker::run() {
  set_current_thread_name("kelvoran-memory-index");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    std::string hash = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    job_(hash);
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  busy_ = false;
  idle_.notify_all();
}

}  // namespace kelvoran
