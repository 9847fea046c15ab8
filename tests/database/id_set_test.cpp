// The in-memory id sets answer exactly which ids were added, however many, and so do the SQL
// functions that ask them.
#include "database/id_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/statement.hpp"

namespace kelvoran {
namespace {

std::string record_id(int n) { return fmt::format("snp_{:032x}", static_cast<uint64_t>(n) * 0x9e3779b97f4a7c15ull); }

TEST(IdSet, HoldsExactlyWhatWasAddedAcrossGrowth) {
  IdSet set;
  EXPECT_FALSE(set.contains(record_id(0)));
  EXPECT_FALSE(set.contains(""));
  // Even numbers in, odd ones asked and absent; every id added twice counts once.
  constexpr int kIds = 50000;
  for (int round = 0; round < 2; ++round) {
    for (int n = 0; n < kIds; n += 2) set.add(record_id(n));
  }
  EXPECT_EQ(set.size(), kIds / 2);
  int found = 0;
  int wrong = 0;
  for (int n = 0; n < kIds; ++n) {
    const bool in = set.contains(record_id(n));
    found += in;
    wrong += in != (n % 2 == 0);
  }
  EXPECT_EQ(found, kIds / 2);
  EXPECT_EQ(wrong, 0);
}

TEST(IdSet, TellsApartIdsThatDifferInOneByteOrInLength) {
  IdSet set;
  const std::string id = record_id(7);
  set.add(id);
  set.add("");
  struct Case {
    std::string asked;
    bool held;
  };
  const std::vector<Case> cases = {
      {id, true},
      {"", true},
      {id.substr(0, id.size() - 1), false},
      {id + "0", false},
      {id.substr(0, id.size() - 1) + (id.back() == '0' ? "1" : "0"), false},
      {std::string("SNP") + id.substr(3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(set.contains(c.asked), c.held) << c.asked;
}

TEST(IdSetFunction, AnswersOneForHeldTextsOnly) {
  sqlite3* connection = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &connection), SQLITE_OK);
  IdSet set;
  set.add("fil_a");
  set.add("12");
  {
    auto function = IdSetFunction::define(connection, "held", set);
    ASSERT_TRUE(function);
    struct Case {
      const char* sql;
      int64_t answer;
    };
    for (const Case& c : {Case{"SELECT held('fil_a')", 1}, Case{"SELECT held('fil_b')", 0},
                          Case{"SELECT held(NULL)", 0}, Case{"SELECT held(12)", 0}, Case{"SELECT held('12')", 1}}) {
      EXPECT_EQ(query_int(connection, c.sql).value_or(-1), c.answer) << c.sql;
    }
  }
  // The function ends with its object.
  EXPECT_FALSE(query_int(connection, "SELECT held('fil_a')"));
  sqlite3_close(connection);
}

}  // namespace
}  // namespace kelvoran
