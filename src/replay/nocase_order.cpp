#include "replay/nocase_order.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace kelvoran {
namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

struct SortKey {
  // The first eight folded bytes, big-endian, zero-padded: when two heads differ they order
  // the texts as the whole folded bytes would (a zero pad stands where the shorter text ends).
  uint64_t head;
  size_t offset;  // of the folded bytes in the block
  uint32_t size;
  uint32_t position;  // in the input, which breaks ties as a stable sort would
};

}  // namespace

int compare_nocase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = fold(static_cast<unsigned char>(a[i]));
    const unsigned char y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::vector<uint32_t> nocase_order(std::span<const std::string_view> texts) {
  size_t total = 0;
  for (std::string_view text : texts) total += text.size();
  std::string folded;
  folded.reserve(total);
  std::vector<SortKey> keys;
  keys.reserve(texts.size());
  // The texts usually lie apart from one another: ask for a later one while folding this one.
  constexpr size_t kReadAhead = 8;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i + kReadAhead < texts.size()) __builtin_prefetch(texts[i + kReadAhead].data());
    const std::string_view text = texts[i];
    SortKey key{0, folded.size(), static_cast<uint32_t>(text.size()), static_cast<uint32_t>(i)};
    for (size_t k = 0; k < text.size(); ++k) {
      const unsigned char c = fold(static_cast<unsigned char>(text[k]));
      folded.push_back(static_cast<char>(c));
      if (k < 8) key.head |= static_cast<uint64_t>(c) << (56 - 8 * k);
    }
    keys.push_back(key);
  }
  const char* block = folded.data();
  std::sort(keys.begin(), keys.end(), [block](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    const int c = std::memcmp(block + a.offset, block + b.offset, std::min(a.size, b.size));
    if (c != 0) return c < 0;
    if (a.size != b.size) return a.size < b.size;
    return a.position < b.position;
  });
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (const SortKey& key : keys) order.push_back(key.position);
  return order;
}

}  // namespace kelvoran
