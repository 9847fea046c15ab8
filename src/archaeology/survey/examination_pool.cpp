#include "archaeology/survey/examination_pool.hpp"

#include <exception>

#include "core/thread_name.hpp"

namespace kelvoran {

ExaminationPool::ExaminationPool(std::size_t workers, std::uint64_t byte_budget, Examine examine)
    : examine_(std::move(examine)), byte_budget_(byte_budget), inline_(workers <= 1) {
  if (inline_) return;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

ExaminationPool::~ExaminationPool() {
  drop_unstarted();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  claim_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ExaminationPool::submit(std::string path, std::uint64_t size) {
  {
    std::lock_guard lock(mutex_);
    slots_.push_back(Slot{std::move(path), size, SlotState::Queued, std::nullopt});
  }
  if (!inline_) claim_.notify_one();
}

std::size_t ExaminationPool::outstanding() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

bool ExaminationPool::next_ready() const {
  if (inline_) return true;
  std::lock_guard lock(mutex_);
  return !slots_.empty() && (slots_.front().state == SlotState::Done || slots_.front().state == SlotState::Dropped);
}

bool ExaminationPool::claimable_locked() const {
  if (first_unclaimed_ >= taken_ + slots_.size()) return false;
  // The budget holds back the next file only while others are in hand: one file always fits.
  return files_in_hand_ == 0 || bytes_in_hand_ + slots_[first_unclaimed_ - taken_].size <= byte_budget_;
}

SweptFile ExaminationPool::examine_guarded(const std::string& path, std::uint64_t size) const {
  try {
    return examine_(path, size);
  } catch (const std::exception&) {
    // A file the memory could not be found for (a large one read whole while others are in
    // hand) is one file that could not be read, on any thread, not the end of the survey.
    return SweptFile{};
  }
}

void ExaminationPool::work() {
  set_current_thread_name("kelvoran-survey");
  std::unique_lock lock(mutex_);
  for (;;) {
    claim_.wait(lock, [&] { return stopping_ || claimable_locked(); });
    if (stopping_) return;
    const std::uint64_t number = first_unclaimed_++;
    Slot& slot = slots_[number - taken_];
    slot.state = SlotState::Running;
    const std::string path = slot.path;
    const std::uint64_t size = slot.size;
    bytes_in_hand_ += size;
    ++files_in_hand_;
    lock.unlock();
    SweptFile result = examine_guarded(path, size);
    lock.lock();
    bytes_in_hand_ -= size;
    --files_in_hand_;
    // A running file is never taken, so it is still in the queue, wherever the queue now starts.
    Slot& done = slots_[number - taken_];
    done.result = std::move(result);
    done.state = SlotState::Done;
    finished_.notify_all();
    claim_.notify_one();  // room in the budget
  }
}

std::optional<SweptFile> ExaminationPool::take() {
  std::unique_lock lock(mutex_);
  if (inline_) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    lock.unlock();
    if (slot.state == SlotState::Dropped) return std::nullopt;
    return examine_guarded(slot.path, slot.size);
  }
  finished_.wait(lock, [&] {
    return slots_.front().state == SlotState::Done || slots_.front().state == SlotState::Dropped;
  });
  Slot slot = std::move(slots_.front());
  slots_.pop_front();
  ++taken_;
  if (slot.state == SlotState::Dropped) return std::nullopt;
  return std::move(slot.result);
}

void ExaminationPool::drop_unstarted() {
  std::lock_guard lock(mutex_);
  if (!inline_) {
    for (std::uint64_t n = first_unclaimed_; n < taken_ + slots_.size(); ++n)
      slots_[n - taken_].state = SlotState::Dropped;
    first_unclaimed_ = taken_ + slots_.size();
  } else {
    for (Slot& slot : slots_) slot.state = SlotState::Dropped;
  }
  finished_.notify_all();
}

}  // namespace kelvoran
