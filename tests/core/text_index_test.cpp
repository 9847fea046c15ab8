/*
 * Exercises a map from texts to 32-bit numbers through growth, repeated texts, comparison and
 * clearing. Most tests fill an index with generated ids and then look them up or compare whole
 * indexes, so a lost, mixed-up or misplaced entry shows as a wrong value or a failed find.
 */
#include "core/text_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvoran {
namespace {

// The last part alone makes each id distinct; id_of(2) is "file-15838-2".
std::string id_of(int i) { return "file-" + std::to_string(i * 7919) + "-" + std::to_string(i); }

TEST(TextIndex, KeepsEveryValueAcrossGrowthAndTheFirstOfARepeat) {
  TextIndex index;
  for (int i = 0; i < 50'000; ++i) {
    const auto [entry, added] = index.emplace(id_of(i), static_cast<uint32_t>(i));
    ASSERT_TRUE(added) << i;
    ASSERT_EQ(entry->second, static_cast<uint32_t>(i));
  }
  // A repeat keeps the value already held, as the standard maps' emplace does.
  const auto [kept, added] = index.emplace(id_of(123), 9);
  EXPECT_FALSE(added);
  EXPECT_EQ(kept->second, 123u);
  EXPECT_EQ(index.size(), 50'000u);
  for (int i = 0; i < 50'000; ++i) {
    const auto* found = index.find(id_of(i));
    ASSERT_NE(found, index.end()) << i;
    EXPECT_EQ(found->second, static_cast<uint32_t>(i));
    EXPECT_EQ(found->first, id_of(i));
  }
  // Texts one byte off, one byte longer or shorter, and the empty text are not held.
  for (const std::string& absent : {id_of(5) + "x", id_of(5).substr(1), std::string("file-0-1"), std::string()}) {
    EXPECT_EQ(index.find(absent), index.end()) << absent;
  }
}

TEST(TextIndex, HoldsItsOwnCopyOfEachText) {
  TextIndex index;
  {
    std::string text = "snapshot-1";
    index.emplace(text, 4);
    // The source text is changed here and destroyed at the brace, so an index that kept a mere
    // view of it could no longer find "snapshot-1".
    text.assign("overwritten");
  }
  ASSERT_NE(index.find("snapshot-1"), index.end());
  EXPECT_EQ(index.find("snapshot-1")->first, "snapshot-1");
  EXPECT_EQ(index.find("overwritten"), index.end());
}

TEST(TextIndex, EqualWhateverTheOrderOfAdding) {
  TextIndex forward, backward, other_value, fewer;
  for (int i = 0; i < 1000; ++i) forward.emplace(id_of(i), static_cast<uint32_t>(i));
  backward.reserve(5000);  // other slots for the same texts
  for (int i = 999; i >= 0; --i) backward.emplace(id_of(i), static_cast<uint32_t>(i));
  // Same texts and same size as forward, with 0 instead of 500 at a single entry, so equality has
  // to compare values too.
  for (int i = 0; i < 1000; ++i) other_value.emplace(id_of(i), static_cast<uint32_t>(i == 500 ? 0 : i));
  for (int i = 0; i < 999; ++i) fewer.emplace(id_of(i), static_cast<uint32_t>(i));
  EXPECT_TRUE(forward == backward);
  EXPECT_FALSE(forward == other_value);
  EXPECT_FALSE(forward == fewer);
  // Each entry of fewer is also in forward, so a comparison that only looked up the left side's
  // entries would call them equal. Asking both ways catches that.
  EXPECT_FALSE(fewer == forward);
}

TEST(TextIndex, EmptyAfterClearAndUsableAgain) {
  TextIndex index;
  for (int i = 0; i < 100; ++i) index.emplace(id_of(i), static_cast<uint32_t>(i));
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find(id_of(1)), index.end());
  EXPECT_TRUE(index == TextIndex());
  index.emplace("", 3);  // the empty text is a text like any other
  ASSERT_NE(index.find(""), index.end());
  EXPECT_EQ(index.find("")->second, 3u);
}

}  // namespace
}  // namespace kelvoran
