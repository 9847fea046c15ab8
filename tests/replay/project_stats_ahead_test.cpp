// The figures counted ahead from start-up are handed out once, for their project, and only while
// no row they counted can have changed since their moment.
#include "replay/project_stats_ahead.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "history_builder.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::hash_of;
using testing::HistoryBuilder;

struct Ahead {
  testing::TestArchive archive;
  HistoryBuilder build{archive.db()};
  std::string project;
  std::string other;
  std::string file;
  std::shared_ptr<HistoryCache> cache;
  std::unique_ptr<ProjectStatsAhead> ahead;

  Ahead() {
    project = build.project("p");
    other = build.project("q");
    file = build.file(project, {.path = "a.png", .created_at = 1});
    const auto v = build.snapshot(file, hash_of("a"), 2, 10);
    build.event(project, file, {.type = EventType::CREATE, .at = 2, .snapshot_id = v});
    cache = HistoryCache::attach(archive.handle());
    ahead = std::make_unique<ProjectStatsAhead>(archive.handle(), cache);
  }
  void start_and_finish() {
    ahead->start(project);
    while (ahead->counting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ProjectStats expected() { return *project_stats_from_database(lock_database(archive.db()), project); }
};

TEST(ProjectStatsAhead, HandsOutTheFiguresOnceForTheirProject) {
  Ahead a;
  a.ahead->start(a.project);
  EXPECT_TRUE(a.ahead->holds(a.project));
  EXPECT_FALSE(a.ahead->holds(a.other));
  EXPECT_FALSE(a.ahead->take(a.other)) << "another project's request counts afresh";
  auto taken = a.ahead->take(a.project);  // waits for the count if it still runs
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, a.expected());
  EXPECT_EQ(taken->snapshot_count, 1);
  EXPECT_FALSE(a.ahead->holds(a.project));
  EXPECT_FALSE(a.ahead->take(a.project)) << "handed out once: later requests count afresh";
  a.ahead->start(a.other);  // once only
  EXPECT_FALSE(a.ahead->holds(a.other));
}

// Whatever the write (a new version, a new event, a rewritten flag, a write rolled back), the
// figures from before it are not handed out.
TEST(ProjectStatsAhead, ARowChangedSinceTheCountIsNotHandedOut) {
  const std::vector<std::pair<const char*, std::function<void(Ahead&)>>> writes = {
      {"a new version", [](Ahead& a) { a.build.snapshot(a.file, hash_of("b"), 3, 20); }},
      {"a new event", [](Ahead& a) { a.build.event(a.project, a.file, {.type = EventType::MODIFY, .at = 9}); }},
      {"a version's stored flag", [](Ahead& a) { a.build.exec("UPDATE snapshots SET stored = 0"); }},
      {"a file deleted", [](Ahead& a) { a.build.exec("UPDATE files SET status = 'DELETED'"); }},
      {"a write rolled back",
       [](Ahead& a) {
         a.build.exec("BEGIN; UPDATE snapshots SET size = 99; ROLLBACK;");
       }},
  };
  for (const auto& [name, write] : writes) {
    Ahead a;
    a.start_and_finish();
    write(a);
    EXPECT_FALSE(a.ahead->take(a.project)) << name;
  }
  // A write to a table the figures do not read leaves them good.
  Ahead a;
  a.start_and_finish();
  a.build.exec("INSERT INTO settings (key, value, updated_at) VALUES ('k', 'v', 1)");
  auto taken = a.ahead->take(a.project);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, a.expected());
}

}  // namespace
}  // namespace kelvoran
