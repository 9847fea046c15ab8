#pragma once
// Examines the files a survey opens on a few threads while its walk goes on, and hands the
// results back strictly in the order the files were queued, so that whoever adds them up sees
// exactly what one thread examining each file in turn would have seen. Bounded twice: at most
// `window` files queued or in hand, and at most `byte_budget` bytes of files being read and
// measured at once (a file larger than the budget still goes through, alone).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archaeology/survey/swept_file.hpp"

namespace kelvoran {

class ExaminationPool {
 public:
  using Examine = std::function<SweptFile(const std::string& path, std::uint64_t size)>;

  // workers <= 1: no thread is started, and each file is examined on the caller's thread when
  // take() asks for it.
  ExaminationPool(std::size_t workers, std::uint64_t byte_budget, Examine examine);
  ~ExaminationPool();  // drops what has not started and waits for what has
  ExaminationPool(const ExaminationPool&) = delete;
  ExaminationPool& operator=(const ExaminationPool&) = delete;

  // Queues one file; its result comes back from take() after every file queued before it.
  void submit(std::string path, std::uint64_t size);
  // Files queued and not yet taken.
  std::size_t outstanding() const;
  // take() would answer without waiting (always, without workers).
  bool next_ready() const;
  // The result of the oldest file not yet taken, waiting for it; none when that file was
  // dropped by drop_unstarted(). Only with outstanding() > 0.
  std::optional<SweptFile> take();
  // Files not started yet will never be: take() answers none for them.
  void drop_unstarted();

 private:
  enum class SlotState { Queued, Running, Done, Dropped };
  struct Slot {
    std::string path;
    std::uint64_t size = 0;
    SlotState state = SlotState::Queued;
    std::optional<SweptFile> result;
  };

  void work();
  bool claimable_locked() const;
  // The examination; a failure that escapes it as an exception counts the file unreadable.
  SweptFile examine_guarded(const std::string& path, std::uint64_t size) const;

  const Examine examine_;
  const std::uint64_t byte_budget_;
  const bool inline_;
  mutable std::mutex mutex_;
  std::condition_variable claim_;     // workers wait here for a file and room in the budget
  std::condition_variable finished_;  // the caller waits here for the oldest result
  std::deque<Slot> slots_;            // slots_[0] is the oldest file not taken
  // Files are numbered in queue order: slots_[i] is file taken_ + i.
  std::uint64_t taken_ = 0;
  std::uint64_t first_unclaimed_ = 0;
  std::uint64_t bytes_in_hand_ = 0;
  std::size_t files_in_hand_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kelvoran
