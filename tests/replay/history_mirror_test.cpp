// The history mirror answers exactly what the statements written for the database answer, on
// a generated history of renames, deletions, revivals, restores and repeated contents, both
// when loaded cold and after following later writes row by row.
#include "replay/history_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "database/connection.hpp"
#include "database/record_access.hpp"
#include "history_archive.hpp"
#include "mirror_compare.hpp"
#include "replay/event_timeline.hpp"
#include "replay/history_search.hpp"
#include "replay/nocase_order.hpp"
#include "replay/project_state.hpp"
#include "replay/project_stats.hpp"
#include "replay/relationships.hpp"
#include "store/object_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

class HistoryMirror : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    bench::HistoryArchiveShape shape;
    shape.files = 1500;
    shape.snapshots = 4500;
    shape.events = 15000;
    shape.other_project_share = 0.1;
    auto built = bench::build_history_archive(folder_->sub("archive"), shape);
    ASSERT_TRUE(built) << built.error().display();
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    auto opened = open_database(ArchivePaths::under(folder_->sub("archive")));
    ASSERT_TRUE(opened) << opened.error().display();
    db = *opened;
    cache = HistoryCache::attach(db);
    instants_only = HistoryCache::attach(db);
    auto l = lock_database(*db);
    auto s = l.prepare("SELECT id FROM projects ORDER BY name");
    while (*s->step()) projects.push_back(s->column_text(0));
    ASSERT_EQ(projects.size(), 2u);
    auto span = l.prepare("SELECT MIN(timestamp), MAX(timestamp) FROM events");
    ASSERT_TRUE(*span->step());
    first = span->column_int(0);
    last = span->column_int(1);
  }

  void expect_same_state(const std::string& project, int64_t t) {
    auto l = lock_database(*db);
    auto from_db = project_state_at(l, project, t);
    auto from_mirror = project_state_at(l, *cache, project, t);
    ASSERT_TRUE(from_db && from_mirror);
    // The command's reply, written from the mirror, is the mirror's list written.
    auto reply = write_project_state_at(l, *cache, project, t);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, write_files_at_instant(*from_mirror)) << "at " << t;
    auto key = [](const FileAtInstant& e) {
      return std::make_tuple(e.path, e.file_id, e.snapshot_id, e.content_hash, e.size, e.extension, e.mime_type,
                             e.stored, e.snapshot_created_at);
    };
    for (auto* list : {&*from_db, &*from_mirror}) {
      for (size_t i = 1; i < list->size(); ++i) EXPECT_LE(compare_nocase((*list)[i - 1].path, (*list)[i].path), 0);
      std::sort(list->begin(), list->end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
    }
    ASSERT_EQ(from_db->size(), from_mirror->size()) << "at " << t;
    for (size_t i = 0; i < from_db->size(); ++i) EXPECT_EQ(key((*from_db)[i]), key((*from_mirror)[i])) << "at " << t;
  }

  void expect_same_search(SearchQuery q) {
    auto l = lock_database(*db);
    auto from_db = search_history(l, nullptr, q);
    auto from_mirror = search_history(l, cache.get(), q);
    ASSERT_TRUE(from_db && from_mirror);
    EXPECT_EQ(from_db->truncated, from_mirror->truncated) << q.text;
    if (from_db->truncated) {
      EXPECT_LE(from_mirror->hits.size(), static_cast<size_t>(std::clamp<int64_t>(q.limit, 1, 500)));
      return;
    }
    auto key = [](const HistoryMatch& m) {
      return std::make_tuple(m.file_id, m.matched_field, m.matched_text, m.current_path, m.status, m.snapshot_count,
                             m.first_seen, m.last_change, m.extension);
    };
    std::vector<decltype(key(HistoryMatch{}))> a, b;
    for (const auto& m : from_db->hits) a.push_back(key(m));
    for (const auto& m : from_mirror->hits) b.push_back(key(m));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << q.text;
  }

  void expect_same_relationships(const std::string& project) {
    auto l = lock_database(*db);
    auto from_db = project_relationships(l, nullptr, project);
    auto from_mirror = project_relationships(l, cache.get(), project);
    ASSERT_TRUE(from_db && from_mirror);
    EXPECT_EQ(from_db->truncated, from_mirror->truncated);
    for (const auto kind : {RelationshipKind::SAME_IDENTITY, RelationshipKind::IDENTICAL_CONTENT,
                            RelationshipKind::APPEARED_AFTER, RelationshipKind::REOCCUPIED_PATH}) {
      auto pick = [&](const ProjectRelationships& r) {
        std::vector<Relationship> out;
        for (const auto& x : r.relationships)
          if (x.kind == kind) out.push_back(x);
        return out;
      };
      auto a = pick(*from_db), b = pick(*from_mirror);
      ASSERT_EQ(a.size(), b.size()) << relationship_kind_text(kind);
      const bool capped = static_cast<int64_t>(a.size()) == kRelationshipPairCap &&
                          (kind == RelationshipKind::IDENTICAL_CONTENT || kind == RelationshipKind::APPEARED_AFTER);
      auto key = [](const Relationship& x) {
        return std::make_tuple(x.at, x.from_file_id, x.to_file_id, x.from_label, x.to_label, x.grade, x.detail);
      };
      if (capped) {
        // At the cap, rows tied at the last instant may be cut differently: the instants agree.
        for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].at, b[i].at) << relationship_kind_text(kind) << " " << i;
        continue;
      }
      std::sort(a.begin(), a.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
      std::sort(b.begin(), b.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
      for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(key(a[i]), key(b[i])) << relationship_kind_text(kind) << " " << i;
    }
  }

  void expect_same_timeline(const std::string& project, TimelineRequest r) {
    r.project_id = project;
    auto l = lock_database(*db);
    auto from_db = build_timeline(l, nullptr, r, last + 1000);
    auto from_mirror = build_timeline(l, cache.get(), r, last + 1000);
    ASSERT_TRUE(from_db && from_mirror);
    EXPECT_EQ(from_db->start, from_mirror->start);
    EXPECT_EQ(from_db->end, from_mirror->end);
    EXPECT_EQ(from_db->full_start, from_mirror->full_start);
    EXPECT_EQ(from_db->total_events, from_mirror->total_events);
    EXPECT_EQ(from_db->buckets, from_mirror->buckets);
    EXPECT_EQ(from_db->truncated, from_mirror->truncated);
    ASSERT_EQ(from_db->events.size(), from_mirror->events.size());
    for (size_t i = 0; i < from_db->events.size(); ++i)
      ASSERT_EQ(from_db->events[i], from_mirror->events[i]) << "event " << i << " " << from_db->events[i].id;
    auto a = list_event_timestamps(l, nullptr, project);
    auto b = list_event_timestamps(l, cache.get(), project);
    EXPECT_EQ(*a, *b);
    // Before the full load, the timeline is read from the instants alone, every join asked of
    // the database: the same reply.
    auto light = instants_only->instants(l, project);
    ASSERT_TRUE(light);
    ASSERT_FALSE((*light)->detailed);
    auto from_instants = build_timeline_from(l, **light, r, last + 1000);
    ASSERT_TRUE(from_instants);
    EXPECT_EQ(write_timeline(*from_instants), write_timeline(*from_db));
  }

  void expect_same_stats(const std::string& project) {
    Result<ProjectStats> from_db = fail(internal_error("not counted"));
    {
      auto l = lock_database(*db);
      from_db = project_stats_from_database(l, project);
      auto mirror = cache->detailed(l, project);
      ASSERT_TRUE(from_db && mirror);
      auto from_mirror = project_stats_from_mirror(**mirror);
      ASSERT_TRUE(from_mirror);
      EXPECT_EQ(dump_json(serialize_project_stats(*from_mirror)), dump_json(serialize_project_stats(*from_db)));
    }
    // Counted apart from the lock by readers side by side, every split taken (it takes the lock
    // itself); nothing was written since, so the moment is the same.
    auto apart = project_stats_apart(*db, *cache, project, {.readers = 3, .split_versions_from = 0});
    ASSERT_TRUE(apart);
    EXPECT_EQ(*apart, *from_db);
  }

  // The activity log's pages, newest first, joined from the mirror and by EVENT_SELECT.
  void expect_same_event_pages(const std::string& project) {
    auto l = lock_database(*db);
    auto mirror = cache->detailed(l, project);
    ASSERT_TRUE(mirror);
    for (int k = 0; k <= 4; ++k) {
      const std::optional<int64_t> before =
          k == 0 ? std::nullopt : std::optional<int64_t>(first + (last - first) * k / 4 + 1);
      auto from_db = list_project_events(l, project, 400, before);
      auto from_mirror = list_project_events(l, project, 400, before, *mirror);
      ASSERT_TRUE(from_db && from_mirror);
      ASSERT_EQ(from_db->size(), from_mirror->size()) << k;
      for (size_t i = 0; i < from_db->size(); ++i)
        ASSERT_EQ((*from_db)[i], (*from_mirror)[i]) << "page " << k << " event " << i << " " << (*from_db)[i].id;
    }
  }

  void expect_everything_the_same() {
    for (const auto& p : projects) {
      for (int k = 0; k <= 12; ++k) expect_same_state(p, first - 1 + (last - first + 2) * k / 12);
      // The page holds the first 2,000 events of the window: windows across the whole history,
      // the newest events among them (where later writes land).
      expect_same_timeline(p, {});
      for (int k = 0; k < 8; ++k)
        expect_same_timeline(p, {"", 180, first + (last - first) * k / 8, last + 1000});
      expect_same_relationships(p);
      expect_same_stats(p);
      expect_same_event_pages(p);
      for (const char* text : {"png", "IMG_0", "final/", "sketch 0", "Raw Files", "restored", "zzz-nothing", "_", "%"}) {
        expect_same_search({p, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, 500});
        expect_same_search({p, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, 20});
      }
      expect_same_search({p, "0", "png", first + (last - first) / 2, std::nullopt, EventType::RENAME, true, 500});
      expect_same_search({p, "e", std::nullopt, std::nullopt, first + (last - first) / 4, EventType::RESTORE, false, 500});
    }
  }

  void loads_apart_keeping_writes_made_meanwhile();

  // Every full load apart from the lock read side by side on three readers, however small.
  static constexpr HistoryCacheSettings kLoadSideBySide{.split_load_from_events = 0, .load_readers = 3};

  static testing::TempDir* folder_;
  DatabaseHandle db;
  std::shared_ptr<HistoryCache> cache;
  std::shared_ptr<HistoryCache> instants_only;  // never asked for more than instants
  std::vector<std::string> projects;  // "main", "other"
  int64_t first = 0, last = 0;
};

testing::TempDir* HistoryMirror::folder_ = nullptr;

TEST_F(HistoryMirror, AnswersLikeTheDatabaseWhenLoaded) { expect_everything_the_same(); }

// A load side by side: each range's rows joined in table order give the mirror one reader
// loads, which answers like the database (here, before the tests below write to the archive).
TEST_F(HistoryMirror, LoadedSideBySideIsTheMirrorOneReaderLoads) {
  auto one_reader = HistoryCache::attach(db, {.split_load_from_events = INT64_MAX});
  cache = HistoryCache::attach(db, kLoadSideBySide);
  for (const auto& p : projects) {
    ASSERT_TRUE(one_reader->warm(p));
    ASSERT_TRUE(cache->warm(p));
    auto l = lock_database(*db);
    auto split = cache->ready(l, p);
    auto single = one_reader->ready(l, p);
    ASSERT_TRUE(split && single && *split && *single);
    testing::expect_same_mirror(**split, **single, p);
  }
  const uint64_t loads = cache->loads();
  expect_everything_the_same();
  EXPECT_EQ(cache->loads(), loads);  // what answered is the mirror loaded side by side
}

// Retention, collection and custody change a version's stored flag: the mirror applies that in
// place, without loading anything again, and still answers like the database.
TEST_F(HistoryMirror, AppliesAVersionsStoredFlagInPlace) {
  expect_everything_the_same();  // loads both projects
  const uint64_t loads = cache->loads();
  {
    auto l = lock_database(*db);
    ASSERT_TRUE(l.execute("UPDATE snapshots SET stored = 1 - stored WHERE rowid % 5 = 0"));
  }
  expect_everything_the_same();
  EXPECT_EQ(cache->loads(), loads);
  {
    auto l = lock_database(*db);
    auto mirror = cache->detailed(l, projects[0]);
    ASSERT_TRUE(mirror);
    auto s = l.prepare("SELECT s.rowid, s.stored FROM snapshots s JOIN files f ON f.id = s.file_id "
                       "WHERE f.project_id = ?1");
    ASSERT_TRUE(s && s->bind_text(1, projects[0]));
    std::unordered_map<int64_t, bool> stored;
    while (*s->step()) stored[s->column_int(0)] = s->column_int(1) != 0;
    size_t checked = 0;
    for (const auto& file : (*mirror)->files) {
      for (const auto& snapshot : file.snapshots) {
        EXPECT_EQ(snapshot.stored, stored.at(snapshot.rowid));
        ++checked;
      }
    }
    EXPECT_EQ(checked, stored.size());
  }
  EXPECT_EQ(cache->loads(), loads);
}

TEST_F(HistoryMirror, FollowsLaterWritesRowByRow) {
  expect_everything_the_same();  // loads both projects
  std::mt19937_64 rng(7);
  {
    auto l = lock_database(*db);
    auto tx = Transaction::begin(l);
    auto files = l.prepare("SELECT id, project_id, current_path FROM files WHERE status = 'ACTIVE' ORDER BY id LIMIT 300");
    std::vector<std::tuple<std::string, std::string, std::string>> live;
    while (*files->step()) live.emplace_back(files->column_text(0), files->column_text(1), files->column_text(2));
    int64_t t = last - 5000;
    for (size_t i = 0; i < live.size(); ++i) {
      const auto& [file, project, path] = live[i];
      t += static_cast<int64_t>(rng() % 3000);
      NewSnapshot s;
      s.file_id = file;
      s.content_hash = sha256_hex(std::to_string(i % 40));  // many repeats
      s.size = 5;
      s.stored = true;
      s.captured_at = s.created_at = t;
      auto snap = insert_snapshot(l, s);
      ASSERT_TRUE(snap);
      NewEvent e;
      e.project_id = project;
      e.file_id = file;
      e.timestamp = t;
      e.snapshot_id = snap->id;
      e.new_path = path;
      ASSERT_TRUE(insert_event(l, e));
      if (i % 3 == 0) {  // a rename: the files row is updated too
        const std::string to = path + ".moved" + std::to_string(i);
        auto update = l.prepare("UPDATE files SET current_path = ?2 WHERE id = ?1");
        ASSERT_TRUE(update->bind_text(1, file) && update->bind_text(2, to) && update->execute());
        NewEvent r;
        r.project_id = project;
        r.file_id = file;
        r.event_type = EventType::RENAME;
        r.timestamp = t;
        r.previous_path = path;
        r.new_path = to;
        r.evidence = EventEvidence::CONTENT_MATCH;
        ASSERT_TRUE(insert_event(l, r));
      }
      if (i % 7 == 0) {
        ASSERT_TRUE(l.execute("UPDATE files SET status = 'DELETED', last_seen_at = " + std::to_string(t) +
                              " WHERE id = '" + file + "'"));
        NewEvent d;
        d.project_id = project;
        d.file_id = file;
        d.event_type = EventType::DELETE;
        d.timestamp = t + 1;
        d.previous_path = path;
        ASSERT_TRUE(insert_event(l, d));
      }
    }
    ASSERT_TRUE(tx->commit());
  }
  {
    // A transaction that rolls back leaves nothing in the mirror either.
    auto l = lock_database(*db);
    auto tx = Transaction::begin(l);
    NewEvent e;
    e.project_id = projects[0];
    e.timestamp = last;
    ASSERT_TRUE(insert_event(l, e));
  }
  expect_everything_the_same();
  // A deleted row makes the mirror start over.
  {
    auto l = lock_database(*db);
    ASSERT_TRUE(l.execute("DELETE FROM events WHERE rowid IN (SELECT rowid FROM events ORDER BY rowid LIMIT 50)"));
  }
  expect_everything_the_same();
}

// The timeline's page joins each event to its file and version from the mirror; rows the mirror
// does not hold (another project's file, a version of another file, no file at all) and copies
// recorded by another project are asked of the database, and the page is still EVENT_SELECT's.
TEST_F(HistoryMirror, PageJoinsRowsOutsideTheMirrorLikeTheDatabase) {
  expect_everything_the_same();  // loads both projects
  const std::string& main = projects[0];
  const std::string& other = projects[1];
  const int64_t t = last + 100;
  {
    auto l = lock_database(*db);
    auto tx = Transaction::begin(l);
    auto file_of = [&](const std::string& project) {
      auto s = l.prepare("SELECT f.id, s.id, s.content_hash FROM files f JOIN snapshots s ON s.file_id = f.id "
                         "WHERE f.project_id = ?1 AND f.status = 'ACTIVE' ORDER BY f.id LIMIT 1");
      EXPECT_TRUE(s && s->bind_text(1, project) && *s->step());
      return std::make_tuple(s->column_text(0), s->column_text(1), s->column_text(2));
    };
    const auto [main_file, main_version, main_hash] = file_of(main);
    const auto [other_file, other_version, other_hash] = file_of(other);
    auto version = [&](const std::string& file, const std::string& hash, int64_t at) {
      NewSnapshot v;
      v.file_id = file;
      v.content_hash = hash;
      v.size = 7;
      v.stored = true;
      v.captured_at = v.created_at = at;
      auto made = insert_snapshot(l, v);
      EXPECT_TRUE(made);
      return made->id;
    };
    auto event = [&](std::optional<std::string> file, std::optional<std::string> snapshot, int64_t at,
                     std::optional<std::string> previous_path = std::nullopt) {
      NewEvent e;
      e.project_id = main;
      e.file_id = std::move(file);
      e.snapshot_id = std::move(snapshot);
      e.timestamp = at;
      e.previous_path = std::move(previous_path);
      ASSERT_TRUE(insert_event(l, e));
    };
    event(other_file, other_version, t);        // another project's file and version
    event(main_file, other_version, t + 1);     // a version of another file
    event(std::nullopt, std::nullopt, t + 2, "gone.png");  // no file: the path it had
    event(std::nullopt, std::nullopt, t + 3);   // nothing to name it by
    // Bytes the other project recorded first: this project's first copy is still a later one.
    event(main_file, version(main_file, other_hash, t + 4), t + 4);
    // Bytes this project records first, copied by the other project afterwards: not a copy.
    const std::string fresh = sha256_hex("recorded here first");
    event(main_file, version(main_file, fresh, t + 5), t + 5);
    version(other_file, fresh, t + 6);
    // A later copy within the project.
    event(main_file, version(main_file, fresh, t + 7), t + 7);
    // Bytes new to both projects, recorded by the other one first in the same transaction.
    const std::string shared = sha256_hex("recorded there first");
    version(other_file, shared, t + 8);
    event(main_file, version(main_file, shared, t + 9), t + 9);
    // Bytes only this project holds, for now.
    event(main_file, version(main_file, sha256_hex("here alone, for now"), t + 10), t + 10);
    ASSERT_TRUE(tx->commit());
  }
  auto page_copies = [&] {
    auto l = lock_database(*db);
    auto page = build_timeline(l, cache.get(), {main, 180, t, t + 20}, t + 1000);
    EXPECT_TRUE(page);
    std::vector<bool> copies;
    for (const auto& e : page->events) copies.push_back(e.deduplicated);
    return copies;
  };
  expect_same_timeline(main, {"", 180, t, t + 20});
  EXPECT_EQ(page_copies(), (std::vector<bool>{false, false, false, false, true, false, true, true, false}));
  {
    auto l = lock_database(*db);
    auto page = build_timeline(l, cache.get(), {main, 180, t, t + 20}, t + 1000);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->events[2].path, "gone.png");
    EXPECT_EQ(page->events[3].path, "(unknown)");
  }
  {
    // The other project now records those bytes too, with an earlier capture time: the project's
    // version becomes a later copy, once the mirror has followed the new row.
    auto l = lock_database(*db);
    auto s = l.prepare("SELECT id FROM files WHERE project_id = ?1 ORDER BY id LIMIT 1");
    ASSERT_TRUE(s && s->bind_text(1, other) && *s->step());
    NewSnapshot v;
    v.file_id = s->column_text(0);
    v.content_hash = sha256_hex("here alone, for now");
    v.size = 7;
    v.stored = true;
    v.captured_at = v.created_at = t + 2;
    ASSERT_TRUE(insert_snapshot(l, v));
  }
  expect_same_timeline(main, {"", 180, t, t + 20});
  EXPECT_EQ(page_copies(), (std::vector<bool>{false, false, false, false, true, false, true, true, true}));
}

// A mirror loaded apart from the lock: while it loads, another thread's writes go through (they
// would wait for the whole load if the lock were held across it), and the mirror installed
// afterwards holds them and answers like the database without loading again.
void HistoryMirror::loads_apart_keeping_writes_made_meanwhile() {
  const std::string& project = projects[0];
  std::thread writer;
  bool written_during_load = false;
  auto write = [&] {
    auto l = lock_database(*db);
    auto tx = Transaction::begin(l);
    auto files = l.prepare("SELECT id, current_path FROM files WHERE status = 'ACTIVE' AND project_id = ?1 "
                           "ORDER BY id LIMIT 20");
    ASSERT_TRUE(files && files->bind_text(1, project));
    std::vector<std::pair<std::string, std::string>> live;
    while (*files->step()) live.emplace_back(files->column_text(0), files->column_text(1));
    ASSERT_FALSE(live.empty());
    for (size_t i = 0; i < live.size(); ++i) {
      const auto& [file, path] = live[i];
      NewSnapshot s;
      s.file_id = file;
      s.content_hash = sha256_hex("meanwhile " + std::to_string(i));
      s.size = 9;
      s.stored = true;
      s.captured_at = s.created_at = last + 10 + static_cast<int64_t>(i);
      auto snap = insert_snapshot(l, s);
      ASSERT_TRUE(snap);
      NewEvent e;
      e.project_id = project;
      e.file_id = file;
      e.timestamp = s.created_at;
      e.snapshot_id = snap->id;
      e.new_path = path;
      ASSERT_TRUE(insert_event(l, e));
    }
    auto rename = l.prepare("UPDATE files SET current_path = current_path || '.meanwhile' WHERE id = ?1");
    ASSERT_TRUE(rename && rename->bind_text(1, live[0].first) && rename->execute());
    ASSERT_TRUE(l.execute("UPDATE snapshots SET stored = 1 - stored WHERE rowid % 11 = 0"));
    ASSERT_TRUE(tx->commit());
  };
  const uint64_t loads = cache->loads();
  auto warmed = cache->warm(project, [&] {
    std::promise<void> done;
    auto finished = done.get_future();
    writer = std::thread([&] {
      write();
      done.set_value();
    });
    written_during_load = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  });
  writer.join();
  ASSERT_TRUE(warmed) << warmed.error().display();
  EXPECT_TRUE(written_during_load) << "another thread's statement waited for the whole load";
  EXPECT_EQ(cache->loads(), loads + 1);
  for (int k = 0; k <= 12; ++k) expect_same_state(project, first - 1 + (last + 40 - first) * k / 12);
  expect_same_timeline(project, {});
  expect_same_relationships(project);
  expect_same_search({project, "meanwhile", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, 500});
  EXPECT_EQ(cache->loads(), loads + 1);
  // Mirrored already: nothing is loaded again.
  ASSERT_TRUE(cache->warm(project));
  EXPECT_EQ(cache->loads(), loads + 1);
}

TEST_F(HistoryMirror, LoadsApartFromTheLockAndKeepsWritesMadeMeanwhile) { loads_apart_keeping_writes_made_meanwhile(); }

// The same on a team of readers side by side: their snapshots are one moment, the one the
// writes made meanwhile are logged from.
TEST_F(HistoryMirror, LoadsSideBySideAndKeepsWritesMadeMeanwhile) {
  cache = HistoryCache::attach(db, kLoadSideBySide);
  loads_apart_keeping_writes_made_meanwhile();
}

// What the first range of a large load sees: the project's instants already installed.
struct InstantsSeenDuringLoad {
  HistoryCache* cache = nullptr;
  const Database* db = nullptr;
  std::string project;
  bool seen = false;
  bool detailed = true;
  uint64_t loads = 0;
  std::vector<int64_t> instants;
};
InstantsSeenDuringLoad instants_seen;

// On a large archive the instants come first: before the rest is read they are installed, with
// an event written after the load's snapshot, and a read of them loads nothing.
TEST_F(HistoryMirror, InstallsTheInstantsBeforeTheRestOfALargeLoad) {
  const std::string& project = projects[0];
  HistoryCacheSettings settings = kLoadSideBySide;
  settings.before_load_part = [](size_t part) -> Status {
    if (part != 0) return {};
    auto l = lock_database(*instants_seen.db);
    KV_ASSIGN(p, instants_seen.cache->instants_if_mirrored(l, instants_seen.project));
    instants_seen.seen = p != nullptr;
    if (p) {
      instants_seen.detailed = p->detailed;
      instants_seen.instants = p->instants;
    }
    instants_seen.loads = instants_seen.cache->loads();
    return {};
  };
  cache = HistoryCache::attach(db, settings);
  instants_seen = InstantsSeenDuringLoad{};
  instants_seen.cache = cache.get();
  instants_seen.db = db.get();
  instants_seen.project = project;
  const int64_t written_at = first + 3;  // among the others, not after them
  auto warmed = cache->warm(project, [&] {
    auto l = lock_database(*db);
    NewEvent e;
    e.project_id = project;
    e.timestamp = written_at;
    ASSERT_TRUE(insert_event(l, e));
  });
  ASSERT_TRUE(warmed) << warmed.error().display();
  std::vector<int64_t> expected;
  {
    auto l = lock_database(*db);
    auto s = l.prepare("SELECT timestamp FROM events WHERE project_id = ?1 ORDER BY timestamp");
    ASSERT_TRUE(s && s->bind_text(1, project));
    while (*s->step()) expected.push_back(s->column_int(0));
  }
  ASSERT_TRUE(std::find(expected.begin(), expected.end(), written_at) != expected.end());
  ASSERT_TRUE(instants_seen.seen) << "the instants were not installed before the rest was read";
  EXPECT_FALSE(instants_seen.detailed);
  EXPECT_EQ(instants_seen.instants, expected);
  EXPECT_EQ(instants_seen.loads, 0u);
  // The full mirror then takes their place, loaded once.
  EXPECT_EQ(cache->loads(), 1u);
  auto l = lock_database(*db);
  auto full = cache->ready(l, project);
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->instants, expected);
}

// A range that fails fails the whole load: no full mirror is installed (the instants, read and
// installed first, stay), and the next read loads the rest as usual.
TEST_F(HistoryMirror, ARangeThatFailsLeavesNoMirror) {
  using Check = Status (*)(size_t);
  // Three readers, two ranges each of files (parts 0-5), versions (6-11) and events (12-17).
  const std::pair<const char*, Check> cases[] = {
      {"a range of files", [](size_t part) -> Status { return part == 1 ? fail(internal_error("injected")) : Status{}; }},
      {"a range of versions", [](size_t part) -> Status { return part == 7 ? fail(internal_error("injected")) : Status{}; }},
      {"a range of events", [](size_t part) -> Status { return part == 14 ? fail(internal_error("injected")) : Status{}; }},
  };
  for (const auto& [name, check] : cases) {
    HistoryCacheSettings settings = kLoadSideBySide;
    settings.before_load_part = check;
    cache = HistoryCache::attach(db, settings);
    auto warmed = cache->warm(projects[0]);
    ASSERT_FALSE(warmed) << name;
    EXPECT_NE(warmed.error().display().find("injected"), std::string::npos) << name;
    EXPECT_EQ(cache->loads(), 0u) << name;
    {
      auto l = lock_database(*db);
      auto ready = cache->ready(l, projects[0]);
      ASSERT_TRUE(ready) << name;
      EXPECT_EQ(*ready, nullptr) << name;
    }
    expect_same_state(projects[0], first + (last - first) / 3);
    EXPECT_EQ(cache->loads(), 1u) << name;  // the rest, under the lock
  }
}

// Start-up's load on the cache's own thread: the caller goes on at once, the mirror is there
// when the first read comes, and that read loads nothing more.
TEST_F(HistoryMirror, LoadsInTheBackgroundAndTheFirstReadLoadsNothingMore) {
  const std::string& project = projects[0];
  cache->warm_in_background(project);
  {
    // The caller is not held: the lock is free while the load runs.
    auto l = lock_database(*db);
    EXPECT_TRUE(l.execute("SELECT 1"));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cache->loads() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(cache->loads(), 1u);
  {
    auto l = lock_database(*db);
    ASSERT_TRUE(cache->detailed(l, project));
  }
  EXPECT_EQ(cache->loads(), 1u);
  for (int k = 0; k <= 6; ++k) expect_same_state(project, first - 1 + (last - first + 2) * k / 6);
  expect_same_timeline(project, {});
  EXPECT_EQ(cache->loads(), 1u);
}

// Ending the cache while a background load runs stops the load and waits for its thread; the
// connection is left without the cache's row hook, ready for another.
TEST_F(HistoryMirror, EndingTheCacheDuringABackgroundLoadStopsIt) {
  cache->warm_in_background(projects[0]);
  cache.reset();
  cache = HistoryCache::attach(db);
  expect_same_state(projects[0], first + (last - first) / 2);
}

// A project large enough that the state is picked and written in parts on several threads gives
// the list and the text one thread gives.
TEST(HistoryMirrorInParts, LargeStateIsTheDatabasesInOrder) {
  testing::TempDir folder;
  bench::HistoryArchiveShape shape;
  shape.files = 40'000;
  shape.snapshots = 44'000;
  shape.events = 90'000;
  shape.other_project_share = 0.0;
  ASSERT_TRUE(bench::build_history_archive(folder.sub("archive"), shape));
  auto db = open_database(ArchivePaths::under(folder.sub("archive")));
  ASSERT_TRUE(db);
  auto cache = HistoryCache::attach(*db);
  auto l = lock_database(**db);
  auto s = l.prepare("SELECT id, (SELECT MAX(timestamp) FROM events) FROM projects WHERE name = 'main'");
  ASSERT_TRUE(s && *s->step());
  const std::string project = s->column_text(0);
  const int64_t last = s->column_int(1);
  auto from_db = project_state_at(l, project, last);
  auto from_mirror = project_state_at(l, *cache, project, last);
  auto reply = write_project_state_at(l, *cache, project, last);
  ASSERT_TRUE(from_db && from_mirror && reply);
  ASSERT_GT(from_mirror->size(), 2u * 8192);  // at least two parts of entries to write
  ASSERT_EQ(from_db->size(), from_mirror->size());
  for (size_t i = 0; i < from_db->size(); ++i) {
    // Paths equal but for case may stand in either order in the database's answer.
    EXPECT_EQ(compare_nocase((*from_db)[i].path, (*from_mirror)[i].path), 0) << i;
    if (i > 0) {
      EXPECT_LE(compare_nocase((*from_mirror)[i - 1].path, (*from_mirror)[i].path), 0) << i;
    }
  }
  EXPECT_EQ(*reply, write_files_at_instant(*from_mirror));
  std::string_view text = *reply;
  EXPECT_EQ(text.front(), '[');
  EXPECT_EQ(text.back(), ']');
  EXPECT_EQ(text.find(",,"), std::string_view::npos);
  EXPECT_EQ(Json::parse(text).size(), from_mirror->size());
}

}  // namespace
}  // namespace kelvoran
