#pragma once
// Another thread's view of the database lock while an operation runs: a probe thread takes
// lock_database once per millisecond, as a recording, a command or a history read would, and
// keeps how long it waited each time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "database/database.hpp"

namespace kelvoran::bench {

struct ProbeFigures {
  double longest_wait_ms = 0;
  double second_longest_wait_ms = 0;  // the longest apart from the single longest hold
  double blocked_ms = 0;              // all waits together
  int64_t takes = 0;
};

class LockProbe {
 public:
  // The thread starts taking the lock at once.
  explicit LockProbe(const Database& database);
  ~LockProbe();
  LockProbe(const LockProbe&) = delete;
  LockProbe& operator=(const LockProbe&) = delete;

  // Stops the thread (after its current take) and answers what it saw.
  ProbeFigures finish();

 private:
  void run();

  const Database& database_;
  std::atomic<bool> stopping_{false};
  std::vector<double> waits_ms_;
  std::thread thread_;
};

struct ProbedOperation {
  double seconds = 0;  // the operation's own time, the probe running beside it
  ProbeFigures probe;
};

// Runs `operation` with a probe beside it on the same database.
template <class Operation>
ProbedOperation run_probed(const Database& database, Operation&& operation) {
  ProbedOperation out;
  LockProbe probe(database);
  const auto start = std::chrono::steady_clock::now();
  operation();
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.probe = probe.finish();
  return out;
}

// Each figure the median over `runs` (the probe's take count that of the first run).
ProbedOperation median_of(const std::vector<ProbedOperation>& runs);

// "figure: {name}: another thread's longest wait for the database lock X ms (goal <= G ms),
// the operation Y s, ..." on standard output.
void print_lock_figure(std::string_view name, const ProbedOperation& run, double goal_ms);

}  // namespace kelvoran::bench
