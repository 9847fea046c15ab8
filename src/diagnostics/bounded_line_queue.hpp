#pragma once
// The most recent lines of a stream of lines: at most `capacity` are held, and each line
// pushed past that drops the oldest one.
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace kelvoran {

class BoundedLineQueue {
 public:
  explicit BoundedLineQueue(size_t capacity) : capacity_(capacity) {}

  void push(std::string line);
  // Appends the other queue's lines after these, oldest first, as if each had been pushed here.
  void append(BoundedLineQueue&& later);

  size_t size() const { return lines_.size(); }
  // The held lines, oldest first.
  std::vector<std::string> take_lines() &&;

 private:
  void drop_excess();

  size_t capacity_;
  std::deque<std::string> lines_;
};

}  // namespace kelvoran
