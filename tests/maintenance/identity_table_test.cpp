/*
 * Fills a table with 5001 keys and checks that lookups by key and the entry list both give the
 * insertion order.
 */
#include "maintenance/identity_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvoran {
namespace {

TEST(IdentityTable, FindsWhatItInsertedAcrossGrowthInInsertionOrder) {
  IdentityTable<int> table;
  for (int i = 0; i < 5000; ++i) table.at("identity " + std::to_string(i)) = i;
  table.at("");  // any text is a key, the empty one too
  ASSERT_EQ(table.size(), 5001u);
  // Steps of 7 sample early and late keys, so an index lost during growth would show.
  for (int i = 0; i < 5000; i += 7) {
    EXPECT_EQ(table.index_of("identity " + std::to_string(i)), static_cast<uint32_t>(i));
    EXPECT_EQ(table.at("identity " + std::to_string(i)), i);
  }
  EXPECT_EQ(table.size(), 5001u) << "lookups of known keys insert nothing";
  EXPECT_EQ(table.entries()[4999].first, "identity 4999");
  EXPECT_EQ(table.entries()[5000].first, "");
}

}  // namespace
}  // namespace kelvoran
