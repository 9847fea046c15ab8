#pragma once
// Where commands run. Never on the shell's main thread:
//  - synchronous commands run one at a time, in call order, on the one command thread;
//  - asynchronous commands run on a worker pool (they may wait for a chooser);
//  - long computations go to a separate blocking pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvoran {

// A fixed set of named threads serving one FIFO queue.
class TaskQueue {
 public:
  TaskQueue(std::string thread_name, size_t threads);
  ~TaskQueue();  // finishes queued tasks, then joins
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void run(size_t index);
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class CommandRuntime {
 public:
  CommandRuntime();
  void run_sync(std::function<void()> task) { command_thread_.post(std::move(task)); }
  void run_async(std::function<void()> task) { workers_.post(std::move(task)); }
  void run_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

 private:
  TaskQueue command_thread_;
  TaskQueue workers_;
  TaskQueue blocking_;
};

}  // namespace kelvoran
