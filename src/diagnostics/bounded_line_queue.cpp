/*
 * Lines enter at the back and drop_excess trims the front after each push or append: with a
 * capacity of 3, appending c and d to a and b leaves b, c and d.
 */
#include "diagnostics/bounded_line_queue.hpp"

#include <iterator>

namespace kelvoran {

void BoundedLineQueue::push(std::string line) {
  lines_.push_back(std::move(line));
  drop_excess();
}

void BoundedLineQueue::append(BoundedLineQueue&& later) {
  lines_.insert(lines_.end(), std::make_move_iterator(later.lines_.begin()), std::make_move_iterator(later.lines_.end()));
  // Moving from the strings left them in place.
  later.lines_.clear();
  drop_excess();
}

std::vector<std::string> BoundedLineQueue::take_lines() && {
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  lines_.clear();
  return out;
}

void BoundedLineQueue::drop_excess() {
  while (lines_.size() > capacity_) lines_.pop_front();
}

}  // namespace kelvoran
