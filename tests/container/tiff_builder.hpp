#pragma once
// Hand-made EXIF blocks (TIFF structure) for the edge cases no tool writes: directories placed
// at chosen offsets, loops, long chains, odd types and counts, either byte order.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvoran::testing {

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::string data;  // the value's bytes, already in the block's byte order
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool little_endian = true);

  TiffEntry ascii(std::uint16_t tag, const std::string& text) const;  // the zero byte is added
  TiffEntry short_value(std::uint16_t tag, std::uint16_t value) const;
  TiffEntry long_value(std::uint16_t tag, std::uint32_t value) const;
  TiffEntry signed_short(std::uint16_t tag, std::int16_t value) const;
  TiffEntry rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                      bool is_signed = false) const;

  // Where the next directory will start.
  std::uint32_t end() const { return static_cast<std::uint32_t>(bytes_.size()); }
  // Appends a directory (values longer than four bytes follow it) and returns its offset.
  std::uint32_t add_directory(const std::vector<TiffEntry>& entries, std::uint32_t next = 0);
  void set_first_directory(std::uint32_t offset);
  const std::string& bytes() const { return bytes_; }

  std::string u16(std::uint16_t v) const;
  std::string u32(std::uint32_t v) const;

 private:
  bool little_;
  std::string bytes_;
};

}  // namespace kelvoran::testing
