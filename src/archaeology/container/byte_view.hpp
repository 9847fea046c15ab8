#pragma once
// Bounded reads from bytes that came from outside. Every position and length is 64-bit, so
// "position + length" can never wrap; a read that would pass the last byte is refused by the
// caller asking `has(position, count)` first, and the getters themselves never read past it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvoran {

class ByteView {
 public:
  ByteView() = default;
  explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t size() const { return bytes_.size(); }
  // Whether `count` bytes from `position` all lie in the view.
  bool has(std::uint64_t position, std::uint64_t count) const {
    return position <= size() && count <= size() - position;
  }
  std::uint8_t u8(std::uint64_t position) const { return has(position, 1) ? bytes_[position] : 0; }
  std::uint16_t be16(std::uint64_t p) const { return static_cast<std::uint16_t>(u8(p) << 8 | u8(p + 1)); }
  std::uint16_t le16(std::uint64_t p) const { return static_cast<std::uint16_t>(u8(p + 1) << 8 | u8(p)); }
  std::uint32_t be32(std::uint64_t p) const { return std::uint32_t{be16(p)} << 16 | be16(p + 2); }
  std::uint32_t le32(std::uint64_t p) const { return std::uint32_t{le16(p + 2)} << 16 | le16(p); }
  std::uint32_t le24(std::uint64_t p) const { return std::uint32_t{u8(p + 2)} << 16 | std::uint32_t{le16(p)}; }
  // The bytes from `position`, at most `count` of them (fewer when the view ends first).
  ByteView sub(std::uint64_t position, std::uint64_t count) const {
    if (position >= size()) return {};
    const std::uint64_t left = size() - position;
    return ByteView(bytes_.subspan(position, count < left ? count : left));
  }
  ByteView from(std::uint64_t position) const { return sub(position, size()); }
  bool starts_with(std::string_view prefix) const {
    if (prefix.size() > size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (bytes_[i] != static_cast<std::uint8_t>(prefix[i])) return false;
    }
    return true;
  }
  std::span<const std::uint8_t> span() const { return bytes_; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::span<const std::uint8_t> bytes_{};
};

}  // namespace kelvoran
