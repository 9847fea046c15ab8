// The threads commands run on.
#include "ipc/commands/command_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/thread_name.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

// A gate that many tasks wait at until it opens.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(CommandRuntime, AsynchronousTasksAreNeverHeldBackByBusyWorkers) {
  // Forty tasks that all wait for each other: they can only finish when all run at once.
  auto gate = std::make_shared<Gate>();
  std::atomic<int> finished{0};
  {
    CommandRuntime runtime;
    for (int i = 0; i < 40; ++i) {
      runtime.run_async([gate, &finished] {
        gate->pass();
        finished.fetch_add(1);
      });
    }
    EXPECT_TRUE(gate->wait_for_waiting(40)) << "only " << gate->waiting << " ran at once";
    gate->release();
  }  // the runtime finishes its tasks before it goes
  EXPECT_EQ(finished.load(), 40);
}

TEST(CommandRuntime, BlockingWorkIsHandedOverAndAwaited) {
  CommandRuntime runtime;
  std::promise<std::pair<std::string, std::string>> answer;  // (the async worker, the blocking thread)
  runtime.run_async([&] {
    const std::string worker = current_thread_name();
    answer.set_value({worker, runtime.run_blocking_and_wait([] { return current_thread_name(); })});
  });
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  const auto [worker, blocking] = future.get();
  EXPECT_TRUE(worker.starts_with("kelvoran-async-")) << worker;
  EXPECT_TRUE(blocking.starts_with("kelvoran-blocking-")) << blocking;
}

TEST(CommandRuntime, TheCommandThreadRunsTasksOneAtATimeInOrder) {
  std::vector<int> order;
  std::set<std::string> names;
  {
    CommandRuntime runtime;
    for (int i = 0; i < 100; ++i) {
      runtime.run_sync([&, i] {
        order.push_back(i);  // only ever touched by the one command thread
        names.insert(current_thread_name());
      });
    }
  }
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(names, std::set<std::string>{"kelvoran-command"});
}

}  // namespace
}  // namespace kelvoran
