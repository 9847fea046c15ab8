/*
 * Measures how long a second thread waits for the database lock and reduces the samples to a few
 * figures. The constructor starts the sampling loop, finish() stops it and sums up, and the free
 * functions work on finished runs. The sample list has no lock of its own: it belongs to the probe
 * thread until that thread has been joined.
 */
#include "lock_probe.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "bench_support.hpp"

namespace kelvoran::bench {

// thread_ is the last member declared, so stopping_ and waits_ms_ are already constructed when
// run() begins to use them.
LockProbe::LockProbe(const Database& database) : database_(database), thread_([this] { run(); }) {}

LockProbe::~LockProbe() {
  stopping_ = true;
  // After finish() the thread is no longer joinable; this join serves a probe that is destroyed
  // without it, as when the operation throws.
  if (thread_.joinable()) thread_.join();
}

void LockProbe::run() {
  using clock = std::chrono::steady_clock;
  auto next = clock::now();
  while (!stopping_) {
    const auto asked = clock::now();
    { const DatabaseLock lock = lock_database(database_); }
    waits_ms_.push_back(std::chrono::duration<double, std::milli>(clock::now() - asked).count());
    // Once per millisecond; a take that came late starts the count again rather than catching up.
    next += std::chrono::milliseconds(1);
    const auto now = clock::now();
    if (next < now) next = now + std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
  }
}

ProbeFigures LockProbe::finish() {
  stopping_ = true;
  // Joining first is what makes reading waits_ms_ below free of a data race.
  if (thread_.joinable()) thread_.join();
  ProbeFigures figures;
  figures.takes = static_cast<int64_t>(waits_ms_.size());
  for (const double wait : waits_ms_) {
    figures.blocked_ms += wait;
    if (wait > figures.longest_wait_ms) {
      // The old maximum moves down a place: waits of 5, 9 and 7 ms give longest 9, with second
      // going 0, 5, then 7.
      figures.second_longest_wait_ms = figures.longest_wait_ms;
      figures.longest_wait_ms = wait;
    } else {
      figures.second_longest_wait_ms = std::max(figures.second_longest_wait_ms, wait);
    }
  }
  return figures;
}

ProbedOperation median_of(const std::vector<ProbedOperation>& runs) {
  std::vector<double> seconds, longest, second, blocked;
  for (const auto& r : runs) {
    seconds.push_back(r.seconds);
    longest.push_back(r.probe.longest_wait_ms);
    second.push_back(r.probe.second_longest_wait_ms);
    blocked.push_back(r.probe.blocked_ms);
  }
  ProbedOperation m;
  m.seconds = median(seconds);
  m.probe.longest_wait_ms = median(longest);
  m.probe.second_longest_wait_ms = median(second);
  m.probe.blocked_ms = median(blocked);
  m.probe.takes = runs.empty() ? 0 : runs.front().probe.takes;
  return m;
}

void print_lock_figure(std::string_view name, const ProbedOperation& run, double goal_ms) {
  fmt::print("figure: {}: another thread's longest wait for the database lock {:.1f} ms (goal <= {:.0f} ms), "
             "the operation {:.3f} s; next longest wait {:.1f} ms, blocked {:.0f} ms over {} takes\n",
             name, run.probe.longest_wait_ms, goal_ms, run.seconds, run.probe.second_longest_wait_ms,
             run.probe.blocked_ms, run.probe.takes);
}

}  // namespace kelvoran::bench
