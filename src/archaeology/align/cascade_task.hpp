#pragma once
// One piece of a cascade's measurement that may run beside the others. With several threads it
// starts at once on a thread of its own; with one thread (or when no thread can be started) it
// runs on the caller's thread when its result is first asked for. The pieces are pure functions
// of the decoded images, so where one runs changes nothing in what it measures, bit for bit.
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_name.hpp"

namespace kelvoran {

enum class CascadeThreads {
  One,      // everything on the caller's thread
  Several,  // the independent stages (and the two decodes of a comparison) side by side
};

template <class T>
class CascadeTask {
 public:
  template <class Work>
  CascadeTask(CascadeThreads threads, Work work) : work_(std::move(work)) {
    if (threads != CascadeThreads::Several) return;
    try {
      thread_ = std::thread([this] {
        set_current_thread_name("kelvoran-cascade");
        result_ = work_();
      });
    } catch (const std::system_error&) {
      // No thread to spare: the piece runs where its result is needed.
    }
  }
  // Waits for a piece still running, so that nothing it reads is dropped under it.
  ~CascadeTask() {
    if (thread_.joinable()) thread_.join();
  }
  CascadeTask(const CascadeTask&) = delete;
  CascadeTask& operator=(const CascadeTask&) = delete;

  // The result; waits for it, or computes it here. Once only.
  T get() {
    if (thread_.joinable()) thread_.join();
    if (!result_) result_ = work_();
    return std::move(*result_);
  }

 private:
  std::function<T()> work_;
  std::optional<T> result_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace kelvoran
