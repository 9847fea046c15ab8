/*
 * Grants bytes by ticket: acquire draws a number under the mutex, sleeps until admissible_locked
 * agrees, and returns a Hold whose release goes back through give_back and wakes the waiters. A
 * Hold keeps a plain pointer to its budget, so the budget must outlive it.
 */
#include "core/byte_budget.hpp"

#include <algorithm>
#include <utility>

namespace kelvoran {

// Emptying the source stops its destructor from giving the same bytes back twice.
ByteBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ByteBudget::Hold& ByteBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void ByteBudget::Hold::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

bool ByteBudget::admissible_locked(std::uint64_t ticket, std::uint64_t bytes) const {
  if (held_ + bytes > capacity_) return false;
  if (admission_ == Admission::InTurn) return ticket == serving_;
  // Served in the order asked, so a large request is not passed over by smaller ones for ever.
  if (waiting_tickets_.empty() || ticket <= *waiting_tickets_.begin()) return true;
  // With capacity 100, grants of 60 and then 50 past the oldest waiter total 110, so later tickets
  // now wait.
  return passed_oldest_ < capacity_;
}

ByteBudget::Hold ByteBudget::acquire(std::uint64_t bytes) {
  // Without this cap a request above the capacity could never fit.
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  if (!admissible_locked(ticket, bytes)) {
    ++waiting_;
    waiting_tickets_.insert(ticket);
    room_.wait(lock, [&] { return admissible_locked(ticket, bytes); });
    if (ticket == *waiting_tickets_.begin()) passed_oldest_ = 0;  // the next oldest starts afresh
    waiting_tickets_.erase(ticket);
    --waiting_;
  }
  if (!waiting_tickets_.empty() && ticket > *waiting_tickets_.begin()) passed_oldest_ += bytes;
  ++serving_;
  held_ += bytes;
  lock.unlock();
  room_.notify_all();  // the next in line may fit beside this one
  return Hold(this, bytes);
}

std::uint64_t ByteBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t ByteBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void ByteBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
  }
  // Waking only one thread could pick a waiter that still cannot go and leave the admissible one
  // asleep.
  room_.notify_all();
}

}  // namespace kelvoran
