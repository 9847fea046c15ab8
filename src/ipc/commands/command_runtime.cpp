#include "ipc/commands/command_runtime.hpp"

#include <algorithm>

#include "core/thread_name.hpp"

namespace kelvoran {

TaskQueue::TaskQueue(std::string thread_name, size_t threads) : name_(std::move(thread_name)) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskQueue::run(size_t index) {
  set_current_thread_name(threads_.size() == 1 ? name_ : name_ + "-" + std::to_string(index));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

namespace {
size_t pool_size() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }
}  // namespace

// Async commands may each wait on a chooser, so their pool is wider than the CPU count.
CommandRuntime::CommandRuntime()
    : command_thread_("kelvoran-command", 1), workers_("kelvoran-async", 16), blocking_("kelvoran-blocking", pool_size()) {}

}  // namespace kelvoran
