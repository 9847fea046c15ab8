// Ordering many texts at once gives exactly what a stable sort by the NOCASE comparison gives.
#include "replay/nocase_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace kelvoran {
namespace {

std::vector<uint32_t> stable_sorted_positions(const std::vector<std::string_view>& texts) {
  std::vector<uint32_t> positions(texts.size());
  std::iota(positions.begin(), positions.end(), 0u);
  std::stable_sort(positions.begin(), positions.end(),
                   [&](uint32_t a, uint32_t b) { return less_nocase(texts[a], texts[b]); });
  return positions;
}

TEST(NocaseOrder, IsTheStableSortByTheComparison) {
  // Texts that differ only in case (ties kept in input order), prefixes of one another around the
  // eight bytes compared first, a NUL where a shorter text ends, bytes above ASCII, the empty text.
  const std::vector<std::string> cases = {
      "b.png", "B.PNG", "a", "A", "", "abcdefg", "abcdefgh", "abcdefghi", "ABCDEFGH", "abcdefgH",
      std::string("abc\0", 4), "abc", std::string("abc\0d", 5), "\xC3\xA9t\xC3\xA9.png", "\xC3\x89T\xC3\x89.png",
      "Z", "z", "[", "_", "`", "folder/sub/x.png", "Folder/Sub/X.png", "folder/sub/x.pn", "~", "\x7f", "\xFF",
  };
  std::vector<std::string_view> texts(cases.begin(), cases.end());
  EXPECT_EQ(nocase_order(texts), stable_sorted_positions(texts));

  // Many paths sharing long folder names, in random case.
  std::mt19937 rng(3);
  std::vector<std::string> paths;
  const char* folders[] = {"photos/2024/", "Photos/2024/", "photos/2023/", "scans/", "SCANS/raw/"};
  for (int i = 0; i < 5000; ++i) {
    std::string path = folders[rng() % 5];
    for (int k = 0, n = static_cast<int>(rng() % 12); k < n; ++k) {
      const char c = "abcABC_.0[`"[rng() % 11];
      path.push_back(c);
    }
    paths.push_back(path);
  }
  std::vector<std::string_view> many(paths.begin(), paths.end());
  EXPECT_EQ(nocase_order(many), stable_sorted_positions(many));
  EXPECT_TRUE(nocase_order({}).empty());
}

}  // namespace
}  // namespace kelvoran
