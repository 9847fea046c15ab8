/*
 * Checks, repairs and trims UTF-8 text held as raw bytes. The public functions share one helper
 * that measures the sequence at a position and, when it is invalid, tells how many bytes belong to
 * the bad part. Validation stops at the first failure, the lossy copy replaces it and goes on, and
 * trimming treats it as the edge of the text. A sequence is decoded to a code point only after it
 * was measured as valid.
 */
#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kelvoran {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
// For an invalid sequence, `consumed` receives the length of its maximal invalid subpart.
size_t valid_sequence_length(std::string_view s, size_t i, size_t& consumed) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  consumed = 1;
  if (b0 < 0x80) return 1;
  size_t need;
  // Bounds for the second byte only; later bytes take the full 80 to BF. The narrower bounds
  // refuse overlong forms after E0 and F0, surrogates after ED, and values above U+10FFFF after
  // F4.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<uint8_t>(s[i + k]);
    const uint8_t l = (k == 1) ? lo : 0x80;
    const uint8_t h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Counts the bytes accepted so far: E2 82 41 fails at 41 with consumed at 2, so 41 is read
    // afresh as a character.
    consumed = k + 1;
  }
  return need + 1;
}

bool eight_ascii_bytes_at(std::string_view s, size_t i) {
  uint64_t eight;
  // Copying allows any alignment; the caller must ensure that eight bytes remain. A set top bit in
  // any of them means non-ASCII.
  std::memcpy(&eight, s.data() + i, 8);
  return (eight & 0x8080808080808080ull) == 0;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

uint32_t decode_at(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the bulk of most texts, eight bytes at a time.
    while (i + 8 <= bytes.size() && eight_ascii_bytes_at(bytes, i)) i += 8;
    if (i == bytes.size()) break;
    size_t consumed;
    const size_t n = valid_sequence_length(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t consumed;
    const size_t n = valid_sequence_length(bytes, i, consumed);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // At least 1 even for a bad lead byte, so the loop moves on.
      i += consumed;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t consumed;
    const size_t n = valid_sequence_length(text, begin, consumed);
    if (n == 0 || !is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    size_t consumed;
    const size_t n = valid_sequence_length(text, start, consumed);
    // The sequence must end exactly at end: for "A" followed by a stray 80, n is 1 but the span is
    // 2, so trimming stops.
    if (n != end - start || !is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kelvoran
