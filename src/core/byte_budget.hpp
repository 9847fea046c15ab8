#pragma once
// A fixed number of bytes that work may hold in memory at once. A worker asks for what it is
// about to hold and waits until that fits beside what others hold; a request larger than the
// whole budget is granted alone, once nothing else is held, so nothing waits for ever. Owned by
// whoever's work it bounds (a service, or AppState for a budget every pool shares), never
// process-wide. A holder must not ask again while it holds: two asks of one worker could each
// wait for the other.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace kelvoran {

class ByteBudget {
 public:
  // Bytes granted to one holder, given back when it is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }

    std::uint64_t bytes() const { return bytes_; }
    void release();

   private:
    friend class ByteBudget;
    Hold(ByteBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ByteBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  enum class Admission {
    // Strictly in the order asked: a small request waits behind a large one.
    InTurn,
    // A request that fits goes on while earlier, larger ones wait for room; once requests that
    // went past the oldest waiter add up to the whole budget, later ones wait behind it, so a
    // large request is delayed, never starved.
    WhateverFits,
  };

  explicit ByteBudget(std::uint64_t capacity, Admission admission = Admission::InTurn)
      : capacity_(capacity == 0 ? 1 : capacity), admission_(admission) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits for its turn (see Admission) and for `bytes` (at most the capacity) to fit, then holds
  // them.
  Hold acquire(std::uint64_t bytes);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t held() const;
  // Callers inside acquire() that are waiting for room.
  std::size_t waiting() const;

 private:
  void give_back(std::uint64_t bytes);
  bool admissible_locked(std::uint64_t ticket, std::uint64_t bytes) const;

  const std::uint64_t capacity_;
  const Admission admission_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to each acquire() in turn
  std::uint64_t serving_ = 0;      // InTurn: the ticket whose turn it is
  // WhateverFits: the tickets waiting, and the bytes granted past the oldest of them.
  std::set<std::uint64_t> waiting_tickets_;
  std::uint64_t passed_oldest_ = 0;
};

}  // namespace kelvoran
