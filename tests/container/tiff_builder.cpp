/*
 * Assembles small TIFF files in either byte order for tests. The entry makers encode values
 * through u16 and u32, and add_directory lays the entries out and returns the offset where the
 * directory starts. That offset serves as the next link of a directory added later, or goes to
 * set_first_directory.
 */
#include "tiff_builder.hpp"

namespace kelvoran::testing {

TiffBuilder::TiffBuilder(bool little_endian) : little_(little_endian) {
  bytes_ = little_ ? std::string("II") : std::string("MM");
  bytes_ += u16(42);
  // Points at byte 8, right behind the header, which suits a directory added first.
  bytes_ += u32(8);
}

std::string TiffBuilder::u16(std::uint16_t v) const {
  std::string out(2, '\0');
  out[little_ ? 0 : 1] = static_cast<char>(v & 0xFF);
  out[little_ ? 1 : 0] = static_cast<char>(v >> 8);
  return out;
}

std::string TiffBuilder::u32(std::uint32_t v) const {
  return little_ ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
}

TiffEntry TiffBuilder::ascii(std::uint16_t tag, const std::string& text) const {
  // The count includes the closing zero byte.
  return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + std::string(1, '\0')};
}

TiffEntry TiffBuilder::short_value(std::uint16_t tag, std::uint16_t value) const { return {tag, 3, 1, u16(value)}; }

TiffEntry TiffBuilder::signed_short(std::uint16_t tag, std::int16_t value) const {
  return {tag, 8, 1, u16(static_cast<std::uint16_t>(value))};
}

TiffEntry TiffBuilder::long_value(std::uint16_t tag, std::uint32_t value) const { return {tag, 4, 1, u32(value)}; }

TiffEntry TiffBuilder::rationals(std::uint16_t tag, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs,
                                 bool is_signed) const {
  TiffEntry entry{tag, static_cast<std::uint16_t>(is_signed ? 10 : 5), static_cast<std::uint32_t>(pairs.size()), {}};
  for (const auto& [n, d] : pairs) entry.data += u32(n) + u32(d);
  return entry;
}

std::uint32_t TiffBuilder::add_directory(const std::vector<TiffEntry>& entries, std::uint32_t next) {
  if (bytes_.size() % 2) bytes_ += '\0';
  const auto offset = static_cast<std::uint32_t>(bytes_.size());
  // Skips the 2-byte count, 12 bytes per entry and the 4-byte link: two entries at offset 8 put
  // the data at 38.
  std::uint32_t data_at = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::string directory = u16(static_cast<std::uint16_t>(entries.size()));
  std::string data;
  for (const TiffEntry& entry : entries) {
    directory += u16(entry.tag) + u16(entry.type) + u32(entry.count);
    // Up to four bytes sit in the entry itself, left-aligned; longer values are replaced by their
    // offset.
    if (entry.data.size() <= 4) {
      directory += entry.data + std::string(4 - entry.data.size(), '\0');
    } else {
      directory += u32(data_at + static_cast<std::uint32_t>(data.size()));
      data += entry.data;
    }
  }
  directory += u32(next);
  bytes_ += directory + data;
  return offset;
}

// Overwrites four bytes with four, so offsets already written stay valid.
void TiffBuilder::set_first_directory(std::uint32_t offset) { bytes_.replace(4, 4, u32(offset)); }

}  // namespace kelvoran::testing
