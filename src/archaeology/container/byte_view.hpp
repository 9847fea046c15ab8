#pragma once
// Bounded reads from bytes that came from outside. Every position and length is 64-bit, so
// "position + length" can never wrap; a read that would pass the last byte is refused by the
// caller asking `has(position, count)` first, and the getters themselves never read past it.
//
// A view may stand for more bytes than it holds: a file's head of which only a prefix has
// been read. It then answers every size and bounds question as the whole head would, and any
// read of a byte beyond the prefix raises the caller's `wanted_more` flag (and yields 0), so a
// walk that never raised it has given exactly the answer the whole head would give.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvoran {

class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  // `size` bytes of which the first `at_hand` have been read (no more than `size` of them are used).
  ByteView(std::span<const std::uint8_t> at_hand, std::uint64_t size, bool& wanted_more)
      : bytes_(at_hand.first(at_hand.size() < size ? at_hand.size() : static_cast<std::size_t>(size))),
        size_(size),
        wanted_more_(&wanted_more) {}

  std::uint64_t size() const { return size_; }
  // Whether `count` bytes from `position` all lie in the view.
  bool has(std::uint64_t position, std::uint64_t count) const {
    return position <= size_ && count <= size_ - position;
  }
  std::uint8_t u8(std::uint64_t position) const {
    if (position < bytes_.size()) return bytes_[position];
    if (position < size_) want_more();
    return 0;
  }
  std::uint16_t be16(std::uint64_t p) const { return static_cast<std::uint16_t>(u8(p) << 8 | u8(p + 1)); }
  std::uint16_t le16(std::uint64_t p) const { return static_cast<std::uint16_t>(u8(p + 1) << 8 | u8(p)); }
  std::uint32_t be32(std::uint64_t p) const { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }
  std::uint32_t le32(std::uint64_t p) const { return std::uint32_t{le16(p + 2)} << 16 | le16(p); }
  std::uint32_t le24(std::uint64_t p) const { return std::uint32_t{u8(p + 2)} << 16 | std::uint32_t{le16(p)}; }
  // The bytes from `position`, at most `count` of them (fewer when the view ends first).
  ByteView sub(std::uint64_t position, std::uint64_t count) const {
    if (position >= size_) return {};
    const std::uint64_t left = size_ - position;
    ByteView part;
    part.size_ = count < left ? count : left;
    if (position < bytes_.size()) {
      const std::uint64_t held = bytes_.size() - position;
      part.bytes_ = bytes_.subspan(position, static_cast<std::size_t>(part.size_ < held ? part.size_ : held));
    }
    part.wanted_more_ = wanted_more_;
    return part;
  }
  ByteView from(std::uint64_t position) const { return sub(position, size_); }
  bool starts_with(std::string_view prefix) const {
    if (prefix.size() > size_) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (u8(i) != static_cast<std::uint8_t>(prefix[i])) return false;
    }
    return true;
  }
  // All the view's bytes, for a reader that takes them whole.
  std::span<const std::uint8_t> span() const {
    if (bytes_.size() < size_) want_more();
    return bytes_;
  }
  std::string_view text() const {
    const std::span<const std::uint8_t> all = span();
    return {reinterpret_cast<const char*>(all.data()), all.size()};
  }
  // Whether a byte beyond those at hand has been wanted: the walk's answer will not be used, so
  // a walk over many small chunks need not go on over the zeros it would read.
  bool wanted_more() const { return wanted_more_ != nullptr && *wanted_more_; }

 private:
  void want_more() const {
    if (wanted_more_ != nullptr) *wanted_more_ = true;
  }

  std::span<const std::uint8_t> bytes_{};
  std::uint64_t size_ = 0;
  bool* wanted_more_ = nullptr;
};

}  // namespace kelvoran
