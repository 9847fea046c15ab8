// The memory scope: its JSON forms, the length checks and the scope sentence.
#include <gtest/gtest.h>

#include "core/value_reader.hpp"
#include "memory/match_basis.hpp"
#include "memory/memory_scope.hpp"

namespace kelvoran::testing {
namespace {

// Strict reading refuses a key given twice, even with equal values, but lets unknown keys pass;
// the cases below hold it to both.
Result<MemoryScope> read_scope(const std::string& text) { return read_strict_json<MemoryScope>(text); }

TEST(MemoryScope, ReadsTheObjectAndPairFormsAndRefusesEverythingElse) {
  const MemoryScope everything{};
  const MemoryScope projects{MemoryScope::Kind::PROJECTS, {"prj_a", "prj_b"}};
  const MemoryScope none{MemoryScope::Kind::PROJECTS, {}};
  struct Case {
    const char* text;
    std::optional<MemoryScope> expected;  // nullopt: unreadable
  };
  // Object keys may come in either order. A missing or null list goes only with EVERYTHING, and a
  // list, even an empty one, only with PROJECTS, where empty means that nothing is selected. The
  // pair form needs both elements, kind first.
  const Case cases[] = {
      {R"({"kind":"EVERYTHING"})", everything},
      {R"({"kind":"EVERYTHING","projects":null})", everything},
      {R"({"projects":null,"kind":"EVERYTHING","other":1})", everything},
      {R"({"kind":"PROJECTS","projects":["prj_a","prj_b"]})", projects},
      {R"({"projects":["prj_a","prj_b"],"kind":"PROJECTS"})", projects},
      {R"({"kind":"PROJECTS","projects":[]})", none},
      {R"(["PROJECTS",["prj_a","prj_b"]])", projects},
      {R"(["EVERYTHING",null])", everything},
      {R"({"kind":"EVERYTHING","projects":[]})", std::nullopt},
      {R"({"kind":"everything"})", std::nullopt},
      {R"({"kind":"PROJECTS"})", std::nullopt},
      {R"({"kind":"PROJECTS","projects":null})", std::nullopt},
      {R"({"kind":"PROJECTS","projects":[1]})", std::nullopt},
      {R"({"kind":"PROJECTS","projects":"prj_a"})", std::nullopt},
      {R"({"projects":[]})", std::nullopt},
      {R"({"kind":"EVERYTHING","kind":"EVERYTHING"})", std::nullopt},
      {R"({"kind":"PROJECTS","projects":[],"projects":[]})", std::nullopt},
      {R"(["PROJECTS"])", std::nullopt},
      {R"("EVERYTHING")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = read_scope(c.text);
    if (c.expected) {
      // Stops the test here on a failed read, since the next line needs the value.
      ASSERT_TRUE(read) << c.text << ": " << read.error().display();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
}

TEST(MemoryScope, TheCheckRefusesTooManyIdentifiersThenTooLongOnes) {
  EXPECT_TRUE(check_memory_scope(MemoryScope{}));
  // Exactly 10000 entries still pass, and the repeated identifier is no reason to refuse.
  MemoryScope scope{MemoryScope::Kind::PROJECTS, std::vector<std::string>(10000, "prj")};
  EXPECT_TRUE(check_memory_scope(scope));
  // Now both limits are broken: 10001 entries, the last of 129 bytes. The message names the count,
  // which shows that it is checked before the lengths.
  scope.projects.push_back(std::string(129, 'x'));
  auto refused = check_memory_scope(scope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid input: scope is too long: 10001 entries, and the limit is 10000");
  // A short list leaves only the length check in play: 128 bytes pass, and the 129 added next are
  // refused.
  scope.projects = {"prj", std::string(128, 'x')};
  EXPECT_TRUE(check_memory_scope(scope));
  scope.projects.push_back(std::string(129, 'y'));
  refused = check_memory_scope(scope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid input: scope is too long: 129 bytes, and the limit is 128");
  EXPECT_EQ(refused.error().code(), ErrorCode::INVALID);
}

TEST(MemoryScope, DescribesItselfInOneSentence) {
  EXPECT_EQ(describe_search_scope(MemoryScope{}, {}), "Searched every project KELVORAN has recorded.");
  // Both kinds can carry an empty list, so the sentence has to follow the kind: this one searches
  // nothing, the default scope everything.
  const MemoryScope none{MemoryScope::Kind::PROJECTS, {}};
  EXPECT_EQ(describe_search_scope(none, {}), "No project was selected, so nothing was searched.");
  // Three identifiers but two names: the sentence is built from the names handed in, so an
  // identifier without one goes unmentioned.
  const MemoryScope three{MemoryScope::Kind::PROJECTS, {"prj_1", "prj_2", "prj_gone"}};
  EXPECT_EQ(describe_search_scope(three, {"Alpha", "Beta"}),
            "Searched only: Alpha, Beta. Content recorded in other projects was not examined.");
}

TEST(MatchBasis, IsWrittenUnderTheKeyBasis) {
  // The key is written into an object the caller has already made, so a basis can sit among other
  // fields.
  Json object = Json::object();
  serialize_match_basis(object, MatchBasis::UNVERIFIABLE);
  EXPECT_EQ(object.dump(), R"({"basis":"UNVERIFIABLE"})");
  EXPECT_EQ(match_basis_name(MatchBasis::BYTE_IDENTITY), "BYTE_IDENTITY");
  EXPECT_EQ(match_basis_name(MatchBasis::MEASURED), "MEASURED");
}

}  // namespace
}  // namespace kelvoran::testing
