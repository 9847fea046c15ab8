#pragma once
// The one thread that measures newly recorded contents for the index, so that a watcher
// recording a burst of large images is never slowed by decoding and fingerprinting them.
// Hashes are taken in the order they were offered. The queue is bounded: when it is full the
// hash is dropped (catch-up indexes it later), and what is still queued at shutdown is dropped
// the same way.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvoran {

class IndexingWorker {
 public:
  using Job = std::function<void(const std::string& content_hash)>;
  static constexpr size_t kDefaultCapacity = 1024;

  explicit IndexingWorker(Job job, size_t capacity = kDefaultCapacity);
  // Drops what is queued, lets the content in hand finish, joins the thread.
  ~IndexingWorker();
  IndexingWorker(const IndexingWorker&) = delete;
  IndexingWorker& operator=(const IndexingWorker&) = delete;

  // false: the queue was full (or the worker is stopping) and the hash was dropped.
  bool offer(std::string content_hash);
  // Waits until nothing is queued or in hand; false when the timeout passed first.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  void run();
  Job job_;
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kelvoran
