// The project counts read from the history mirror, and on a connection of their own, are the four
// statements' figures, over small archives that each hold one case the counting has to get right.
#include "replay/project_stats.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "history_builder.hpp"
#include "mirror_compare.hpp"
#include "replay/history_cache.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::hash_of;
using testing::HistoryBuilder;

struct Case {
  const char* name;
  // Writes the archive and returns the projects to count.
  std::function<std::vector<std::string>(HistoryBuilder&)> write;
};

std::vector<std::string> two_projects_sharing_contents(HistoryBuilder& b) {
  const auto p = b.project("p");
  const auto q = b.project("q");
  const auto a = b.file(p, {.path = "a.png", .created_at = 1});
  const auto gone = b.file(p, {.path = "gone.png", .created_at = 2, .status = "DELETED"});
  const auto odd = b.file(p, {.path = "odd.png", .created_at = 3});
  const auto elsewhere = b.file(q, {.path = "x.png", .created_at = 4});
  b.snapshot(a, hash_of("same"), 5, 10);
  b.snapshot(a, hash_of("same"), 6, 10);              // the same content twice: counted once
  b.snapshot(gone, hash_of("same"), 7, 12);           // the same hash at another size: a pair of its own
  b.snapshot(gone, hash_of("unstored"), 8, 40, false);  // logical bytes only
  b.snapshot(odd, hash_of("released"), 9, 7, true);
  b.snapshot(odd, "Not-A-Hash", 9, 4);  // a text that is no hash still counts as itself
  b.snapshot(odd, "Not-A-Hash", 9, 4);
  b.snapshot(a, hash_of("big"), 11, 1000);
  b.snapshot(elsewhere, hash_of("same"), 10, 10);
  b.exec("UPDATE snapshots SET stored = 0 WHERE created_at = 9");  // released later
  b.event(p, a, {.type = EventType::CREATE, .at = 5});
  b.event(p, std::nullopt, {.type = EventType::DELETE, .at = -3});  // an event without its file
  b.event(q, elsewhere, {.type = EventType::CREATE, .at = 99});
  return {p, q, "prj_unknown"};
}

std::vector<std::string> files_without_events(HistoryBuilder& b) {
  const auto p = b.project("p");
  b.snapshot(b.file(p, {.path = "a.png", .created_at = 1}), hash_of("a"), 1, 3);
  return {p};
}

// A large project among small ones: its events are counted as the table's less the others', and
// the small ones' by their own rows, wherever their ids fall beside the large one's.
std::vector<std::string> one_large_among_small(HistoryBuilder& b) {
  std::vector<std::string> ids;
  for (const char* name : {"a", "large", "z"}) ids.push_back(b.project(name));
  for (int i = 0; i < 12; ++i) {
    const auto f = b.file(ids[1], {.path = "f" + std::to_string(i) + ".png", .created_at = i});
    b.snapshot(f, hash_of("v" + std::to_string(i % 5)), i, 100 + i % 5);
    b.event(ids[1], f, {.type = EventType::CREATE, .at = 1000 - i});
    b.event(ids[1], f, {.type = EventType::MODIFY, .at = 2000 + i});
  }
  b.event(ids[1], std::nullopt, {.type = EventType::DELETE, .at = 5});
  for (const auto& small : {ids[0], ids[2]}) {
    const auto f = b.file(small, {.path = "s.png", .created_at = 1});
    b.snapshot(f, hash_of("v1"), 3, 101);
    b.event(small, f, {.type = EventType::CREATE, .at = 3});
    b.event(small, f, {.type = EventType::MODIFY, .at = 4});
  }
  ids.push_back("prj_unknown");
  return ids;
}

// Instants far apart and crowded: the ranges a side-by-side read cuts the history into are
// mostly empty, one holds nearly all.
std::vector<std::string> instants_far_apart_and_crowded(HistoryBuilder& b) {
  const auto p = b.project("p");
  const auto f = b.file(p, {.path = "a.png", .created_at = 1});
  b.snapshot(f, hash_of("a"), 1, 3);
  for (int64_t at : {INT64_MIN + 1, int64_t{-5}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{7}, INT64_MAX - 1})
    b.event(p, f, {.type = EventType::MODIFY, .at = at});
  return {p};
}

std::vector<Case> archives() {
  return {
      {"an empty archive", [](HistoryBuilder&) { return std::vector<std::string>{"prj_none"}; }},
      {"files but no events", files_without_events},
      {"two projects sharing contents, released and unstored versions", two_projects_sharing_contents},
      {"after a project's deletion",
       [](HistoryBuilder& b) {
         auto ids = two_projects_sharing_contents(b);
         b.exec("DELETE FROM projects WHERE id = '" + ids[1] + "'");
         return ids;
       }},
      {"one large project among small ones", one_large_among_small},
      {"instants far apart and crowded", instants_far_apart_and_crowded},
      {"rows at rowids of zero and below",
       [](HistoryBuilder& b) {
         auto ids = two_projects_sharing_contents(b);
         b.exec("UPDATE snapshots SET rowid = 1 - rowid");
         b.exec("UPDATE files SET rowid = -rowid");
         return ids;
       }},
  };
}

TEST(ProjectStatsFromMirror, AreTheStatementsFigures) {
  for (const auto& c : archives()) {
    testing::TestArchive archive;
    HistoryBuilder build(archive.db());
    const auto projects = c.write(build);
    auto cache = HistoryCache::attach(archive.handle());
    auto lock = lock_database(archive.db());
    for (const auto& id : projects) {
      auto expected = project_stats_from_database(lock, id);
      auto mirror = cache->detailed(lock, id);
      ASSERT_TRUE(expected && mirror) << c.name;
      auto counted = project_stats_from_mirror(**mirror);
      ASSERT_TRUE(counted) << c.name;
      EXPECT_EQ(dump_json(serialize_project_stats(*counted)), dump_json(serialize_project_stats(*expected)))
          << c.name << ", " << id;
    }
  }
}

// Readers side by side on every archive, however small: three readers, every split taken.
constexpr HistoryCacheSettings kSplitAlways{.split_instants_from_events = 0, .instant_readers = 3};
constexpr ApartCountSettings kCountSplitAlways{.readers = 3, .split_versions_from = 0};

// The events are counted apart when the project's instants are not mirrored (nothing is loaded
// on the lock hold), and taken from the instants when they are.
TEST(ProjectStatsApart, AreTheStatementsFiguresWithTheEventsCountedApartOrFromTheInstants) {
  for (const auto& c : archives()) {
    testing::TestArchive archive;
    HistoryBuilder build(archive.db());
    const auto projects = c.write(build);
    for (const auto& id : projects) {
      auto cache = HistoryCache::attach(archive.handle(), kSplitAlways);
      auto apart = project_stats_apart(archive.db(), *cache, id, kCountSplitAlways);
      auto one_reader = project_stats_apart(archive.db(), *cache, id, {.readers = 1});
      auto expected = project_stats_from_database(lock_database(archive.db()), id);
      ASSERT_TRUE(apart && one_reader && expected) << c.name;
      EXPECT_EQ(*apart, *expected) << c.name << ", " << id;
      EXPECT_EQ(*one_reader, *expected) << c.name << ", " << id << ": one reader";
      EXPECT_EQ(cache->loads(), 0u) << c.name << ", " << id;
      {
        auto lock = lock_database(archive.db());
        ASSERT_TRUE(cache->instants(lock, id)) << c.name;
      }
      auto from_instants = project_stats_apart(archive.db(), *cache, id, kCountSplitAlways);
      ASSERT_TRUE(from_instants) << c.name;
      EXPECT_EQ(*from_instants, *expected) << c.name << ", " << id << ": from the instants";
    }
  }
}

TEST(HistoryMirrorInstants, ReadSideBySideAreTheInstantsReadInOne) {
  for (const auto& c : archives()) {
    testing::TestArchive archive;
    HistoryBuilder build(archive.db());
    const auto projects = c.write(build);
    auto split = HistoryCache::attach(archive.handle(), kSplitAlways);
    auto single = HistoryCache::attach(archive.handle(), {.split_instants_from_events = INT64_MAX});
    auto lock = lock_database(archive.db());
    for (const auto& id : projects) {
      auto a = split->instants(lock, id);
      auto b = single->instants(lock, id);
      ASSERT_TRUE(a && b) << c.name;
      EXPECT_EQ((*a)->instants, (*b)->instants) << c.name << ", " << id;
    }
  }
}

// The full load apart from the lock, side by side on three readers, is the one-reader load on
// every archive, however small.
TEST(HistoryMirrorLoad, SideBySideIsTheOneReaderMirror) {
  for (const auto& c : archives()) {
    testing::TestArchive archive;
    HistoryBuilder build(archive.db());
    const auto projects = c.write(build);
    auto split = HistoryCache::attach(archive.handle(), {.split_load_from_events = 0, .load_readers = 3});
    auto single = HistoryCache::attach(archive.handle(), {.split_load_from_events = INT64_MAX});
    for (const auto& id : projects) {
      auto a = split->warm(id);
      auto b = single->warm(id);
      ASSERT_TRUE(a && b) << c.name << ", " << id;
      auto lock = lock_database(archive.db());
      auto x = split->ready(lock, id);
      auto y = single->ready(lock, id);
      ASSERT_TRUE(x && y && *x && *y) << c.name << ", " << id;
      testing::expect_same_mirror(**x, **y, std::string(c.name) + ", " + id);
    }
  }
}

TEST(HistoryMirrorInstants, InstantsThatAreNotIntegersAreReadInOneAsBefore) {
  testing::TestArchive archive;
  HistoryBuilder build(archive.db());
  const auto ids = instants_far_apart_and_crowded(build);
  build.exec("UPDATE events SET timestamp = 'later' WHERE timestamp = 7");  // a text no integer range holds
  auto split = HistoryCache::attach(archive.handle(), kSplitAlways);
  auto single = HistoryCache::attach(archive.handle(), {.split_instants_from_events = INT64_MAX});
  auto lock = lock_database(archive.db());
  auto a = split->instants(lock, ids[0]);
  auto b = single->instants(lock, ids[0]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)->instants.size(), 7u);
  EXPECT_EQ((*a)->instants, (*b)->instants);
}

TEST(ProjectStatsFromMirror, ASumPast64BitsFailsAsTheStatementDoes) {
  testing::TestArchive archive;
  HistoryBuilder build(archive.db());
  const auto p = build.project("p");
  const auto f = build.file(p, {.path = "a.png", .created_at = 1});
  build.snapshot(f, hash_of("a"), 1, INT64_MAX);
  build.snapshot(f, hash_of("b"), 2, 1);
  {
    auto split = HistoryCache::attach(archive.handle(), kSplitAlways);
    EXPECT_FALSE(project_stats_apart(archive.db(), *split, p, kCountSplitAlways));
  }
  auto cache = HistoryCache::attach(archive.handle());
  auto lock = lock_database(archive.db());
  EXPECT_FALSE(project_stats_from_database(lock, p));
  auto mirror = cache->detailed(lock, p);
  ASSERT_TRUE(mirror);
  EXPECT_FALSE(project_stats_from_mirror(**mirror));
}

}  // namespace
}  // namespace kelvoran
