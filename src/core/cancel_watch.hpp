#pragma once
// How long work sees a shared cancel flag: it asks between pieces (a MiB read, a stage, an
// alignment level) so that a Stop ends it within a piece. Once it has seen the flag raised it
// answers raised for the rest of the run, even if another run lowers the flag meanwhile, so the
// pieces of one run that stopped never stand beside pieces that went on.
#include <atomic>
#include <functional>

// Only a declaration of the error: the codec layer includes this header, and the decoder fuzzers
// build it without the engine's error type.

namespace kelvoran {

struct EngineError;

class CancelWatch {
 public:
  // Called before every look at the flag, from whichever thread looks; tests raise the flag
  // from here at a chosen piece and count the looks after it.
  using Look = std::function<void()>;

  CancelWatch() = default;  // watches nothing: never raised
  explicit CancelWatch(const std::atomic<bool>& flag, Look look = {}) : flag_(&flag), look_(std::move(look)) {}
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  bool raised() const {
    if (look_) look_();
    if (seen_.load(std::memory_order_relaxed)) return true;
    if (flag_ == nullptr || !flag_->load()) return false;
    seen_.store(true, std::memory_order_relaxed);
    return true;
  }

  // Whether a look so far saw the flag raised; does not look again.
  bool seen() const { return seen_.load(std::memory_order_relaxed); }

 private:
  const std::atomic<bool>* flag_ = nullptr;
  Look look_;
  mutable std::atomic<bool> seen_{false};
};

// A watch that never sees anything, for callers with no flag.
inline const CancelWatch& no_cancel() {
  static const CancelWatch none;
  return none;
}

// The failure of work a cancel ended; callers that watch tell it by their watch's seen().
EngineError stopped_by_cancel();

}  // namespace kelvoran
