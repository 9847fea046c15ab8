/*
 * Runs posted tasks on named threads sharing one queue, with a mutex guarding the queue, the idle
 * count and the stop flag. Each thread takes the oldest task and runs it with the lock released,
 * so a task may itself post. On stopping, a thread leaves only once the queue is empty.
 */
#include "ipc/commands/command_runtime.hpp"

#include <algorithm>

#include "core/thread_name.hpp"

namespace kelvoran {

TaskQueue::TaskQueue(std::string thread_name, size_t threads, Size size)
    : name_(std::move(thread_name)), size_(size), numbered_(size == Size::Growing || threads != 1) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < threads; ++i) start_thread_locked();
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // No thread is started once stopping_ is set, so the vector no longer changes.
  for (auto& t : threads_) t.join();
}

void TaskQueue::start_thread_locked() {
  const size_t index = threads_.size();
  threads_.emplace_back([this, index] { run(index); });
}

void TaskQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // The idle count is compared with the queue length because a woken thread counts as idle until
    // it regains the lock: with one idle thread, two quick posts give 1 < 2 and start another.
    if (size_ == Size::Growing && !stopping_ && idle_ < tasks_.size()) start_thread_locked();
  }
  wake_.notify_one();
}

void TaskQueue::run(size_t index) {
  set_current_thread_name(numbered_ ? name_ + "-" + std::to_string(index) : name_);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // the task's captures go before the thread waits again
    lock.lock();
  }
}

namespace {
// An unknown core count is reported as 0 and becomes 2 threads; 16 becomes 8.
size_t pool_size() { return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8); }
}  // namespace

CommandRuntime::CommandRuntime()
    : command_thread_("kelvoran-command", 1),
      workers_("kelvoran-async", 4, TaskQueue::Size::Growing),
      blocking_("kelvoran-blocking", pool_size()) {}

}  // namespace kelvoran
