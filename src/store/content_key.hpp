#pragma once
// A ContentHash as 32 bytes in four words, for sets and joins over a whole store: no allocation
// per hash, and comparing words orders keys exactly as their hash texts order byte by byte.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

struct ContentKey {
  std::array<uint64_t, 4> words{};
  auto operator<=>(const ContentKey&) const = default;
};

// The key of a ContentHash text (64 lower-case hex digits); nullopt for any other text.
inline std::optional<ContentKey> content_key(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  ContentKey key;
  for (size_t i = 0; i < 64; ++i) {
    const char c = text[i];
    uint64_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint64_t>(c - 'a' + 10);
    else return std::nullopt;
    key.words[i / 16] = (key.words[i / 16] << 4) | digit;
  }
  return key;
}

// The ContentHash text of a key: 64 lower-case hex digits.
inline std::string content_hash_text(const ContentKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(64, '0');
  for (size_t i = 0; i < 64; ++i) text[i] = kDigits[(key.words[i / 16] >> (60 - 4 * (i % 16))) & 0xf];
  return text;
}

}  // namespace kelvoran
