#pragma once
// Hashes a list of stored objects on a few threads ahead of the one reader that takes the
// results strictly in list order, so that whoever consumes them sees exactly what one thread
// checking them in turn would have seen. Workers stay at most a small window ahead of the
// reader; identities the reader never asks for are at most that window's worth of extra reads.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrity/object_check.hpp"

namespace kelvoran {

// A state and the instant its check finished.
struct TimedIntegrity {
  IntegrityState state{};
  int64_t checked_at = 0;
};

// The threads a pass may hash on: the processors this process may run on, at most 8.
size_t default_check_workers();

class OrderedChecks {
 public:
  using Check = std::function<IntegrityState(const std::string& identity)>;
  // workers == 0 or 1: every check runs on the reader's thread when it is asked for.
  // The workers carry `thread_name` and run at most `window_per_worker` identities each ahead of
  // the reader: a wider window rides out a reader that is briefly off its core, at the price of
  // more extra reads should the reader stop early.
  OrderedChecks(const std::vector<std::string>& identities, size_t workers, Check check,
                const char* thread_name = "kelvoran-verify", size_t window_per_worker = 8);
  ~OrderedChecks();  // stops the workers after the check each is running
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  // The result for identities[index]; index must be the next one not yet taken.
  TimedIntegrity take(size_t index);

 private:
  void work();
  TimedIntegrity run_check(size_t index) const;

  const std::vector<std::string>& identities_;
  const Check check_;
  const size_t window_;
  const char* const thread_name_;
  std::mutex mutex_;
  std::condition_variable space_;   // workers wait here for room in the window
  std::condition_variable arrived_;  // the reader waits here for the result it needs
  std::vector<std::optional<TimedIntegrity>> ready_;
  size_t next_claim_ = 0;  // the first identity no one has started
  size_t taken_ = 0;       // the first identity the reader has not taken
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvoran
