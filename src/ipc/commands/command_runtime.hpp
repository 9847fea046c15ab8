#pragma once
// Where commands run. Never on the shell's main thread:
//  - synchronous commands run one at a time, in call order, on the one command thread;
//  - asynchronous commands run on a worker pool that grows whenever every worker is busy
//    (they may wait for a chooser, and no limit is placed on how many run at once);
//  - long computations go to a separate, fixed blocking pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace kelvoran {

// Named threads serving one FIFO queue: a fixed number of them, or (growing) at least
// `threads` and one more whenever a task arrives while none is idle. Idle threads stay for reuse.
class TaskQueue {
 public:
  enum class Size { Fixed, Growing };
  TaskQueue(std::string thread_name, size_t threads, Size size = Size::Fixed);
  ~TaskQueue();  // finishes queued tasks, then joins
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void post(std::function<void()> task);

 private:
  void start_thread_locked();
  void run(size_t index);
  const std::string name_;
  const Size size_;
  const bool numbered_;  // thread names carry their index unless there is exactly one
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

class CommandRuntime {
 public:
  CommandRuntime();
  void run_sync(std::function<void()> task) { command_thread_.post(std::move(task)); }
  void run_async(std::function<void()> task) { workers_.post(std::move(task)); }
  void run_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

  // Runs `work` on the blocking pool and waits for its result; for asynchronous commands that
  // hand a long computation away. Never call it from the blocking pool itself.
  template <class F>
  std::invoke_result_t<F> run_blocking_and_wait(F work) {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    std::future<R> result = task->get_future();
    run_blocking([task] { (*task)(); });
    return result.get();
  }

 private:
  TaskQueue command_thread_;
  TaskQueue workers_;
  TaskQueue blocking_;
};

}  // namespace kelvoran
