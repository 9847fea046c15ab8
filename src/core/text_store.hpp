#pragma once
// Texts copied into blocks that never move, so a view of a kept text stays valid as long as the
// store: a million short texts for the cost of a few hundred allocations.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace kelvoran {

class TextStore {
 public:
  TextStore() = default;
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;
  TextStore(TextStore&&) = default;
  TextStore& operator=(TextStore&&) = default;

  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > room_) start_block(text.size());
    char* at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    room_ -= text.size();
    return {at, text.size()};
  }

 private:
  // Blocks grow from a few kilobytes (a small archive) to a megabyte (a large one).
  static constexpr size_t kFirstBlock = 4096;
  static constexpr size_t kLargestBlock = size_t{1} << 20;

  void start_block(size_t at_least) {
    const size_t size = std::max(at_least, next_block_);
    next_block_ = std::min(next_block_ * 2, kLargestBlock);
    blocks_.emplace_back(new char[size]);
    next_ = blocks_.back().get();
    room_ = size;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t room_ = 0;
  size_t next_block_ = kFirstBlock;
};

}  // namespace kelvoran
