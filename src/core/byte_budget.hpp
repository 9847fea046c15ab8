#pragma once
// A fixed number of bytes that work may hold in memory at once. A worker asks for what it is
// about to hold and waits until that fits beside what others hold; a request larger than the
// whole budget is granted alone, once nothing else is held, so nothing waits for ever. Owned by
// the service whose work it bounds, never process-wide.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

  explicit ByteBudget(std::uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Waits for every earlier caller to be served and for `bytes` (at most the capacity) to fit,
  // then holds them.
  Hold acquire(std::uint64_t bytes);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t held() const;
  // Callers inside acquire() that are waiting for room.
  std::size_t waiting() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to each acquire() in turn
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace kelvoran
