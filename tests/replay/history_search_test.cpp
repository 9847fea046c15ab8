// History search by every name a file has carried, read both ways.
#include "replay/history_search.hpp"

#include <gtest/gtest.h>

#include "replay_fixture.hpp"

namespace kelvoran {
namespace {

// A backslash goes before %, _ and the backslash itself, and the result is wrapped in % so that
// the text may stand anywhere in a path. In C++ source the backslashes double again: "a\\b" is the
// three characters a\b, and the expected pattern holds two backslashes between a and b.
TEST(SearchPattern, EscapesTheWildcardsAndTheEscapeItself) {
  EXPECT_EQ(search_pattern("100%_done"), "%100\\%\\_done%");
  EXPECT_EQ(search_pattern("a\\b"), "%a\\\\b%");
  EXPECT_EQ(search_pattern("\\%"), "%\\\\\\%%");
}

// Each test starts with one project in the fixture's archive. The same expectations have to hold
// whichever reading the suite's parameter selects through cache().
class HistorySearch : public testing::ReplayTest {
 protected:
  std::string project = build.project("p");

  // The defaults ask for up to 50 hits, deleted files included, with no extension, time or type
  // filter. A failed search is recorded as a test failure and then answered with an empty result,
  // so the calling test goes on to its own checks instead of dereferencing an error.
  HistorySearchResult search(const std::string& text, int64_t limit = 50, bool include_deleted = true,
                             std::optional<std::string> extension = std::nullopt, std::optional<int64_t> from = {},
                             std::optional<int64_t> to = {}, std::optional<EventType> type = {}) {
    auto l = lock();
    auto r = search_history(l, cache(), {project, text, extension, from, to, type, include_deleted, limit});
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : HistorySearchResult{};
  }
  // Sorting makes the comparison depend on which files were found and not on the order of the
  // hits. Repeated paths are kept, so a file listed twice would still show up as a mismatch.
  std::vector<std::string> paths(const HistorySearchResult& r) {
    std::vector<std::string> out;
    for (const auto& h : r.hits) out.push_back(h.current_path);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string file(const std::string& path, int64_t created = 1, const std::string& status = "ACTIVE") {
    return build.file(project, {.path = path, .created_at = created, .status = status});
  }
};

TEST_P(HistorySearch, WildcardsInTheTextAreTakenLiterally) {
  file("100%_done.png");
  file("100x_done.png");
  file("100%Xdone.png");
  file("dir\\name.png");
  file("dirXname.png");
  // Unescaped, % would match any run and _ any one character, so 100x_done.png and 100%Xdone.png
  // would be found as well.
  EXPECT_EQ(paths(search("100%_done")), (std::vector<std::string>{"100%_done.png"}));
  // The text is r, a backslash and n. It must match the real backslash in dir\name.png and leave
  // dirXname.png out.
  EXPECT_EQ(paths(search("r\\n")), (std::vector<std::string>{"dir\\name.png"}));
  EXPECT_EQ(paths(search("_")), (std::vector<std::string>{"100%_done.png", "100x_done.png"}));
}

// An empty text between two wildcards would match every path, so blank input has to end in no hits
// and no truncation rather than in a list of the whole project.
TEST_P(HistorySearch, BlankTextFindsNothing) {
  file("a.png");
  for (const char* blank : {"", "   ", "\t\n", "\xE3\x80\x80"}) {  // the last is an ideographic space
    const auto r = search(blank);
    EXPECT_TRUE(r.hits.empty());
    EXPECT_FALSE(r.truncated);
  }
}

// The searched text folds A to Z, so PNG finds both spellings in the paths. The extension filter
// does no folding and strips no dot: png keeps both photos, PHOTO2.PNG included, while PNG and
// .png keep neither.
TEST_P(HistorySearch, CaseIsIgnoredForAsciiLettersOnlyAndTheExtensionFilterIsExact) {
  file("shots/photo.png");
  file("shots/PHOTO2.PNG", 1);
  file("caf\xC3\xA9.txt");
  const auto png = search("PNG");
  EXPECT_EQ(paths(png), (std::vector<std::string>{"shots/PHOTO2.PNG", "shots/photo.png"}));
  for (const auto& h : png.hits) EXPECT_EQ(h.matched_field, MatchedField::CURRENT_PATH);
  EXPECT_TRUE(search("photo", 50, true, "PNG").hits.empty());
  EXPECT_TRUE(search("photo", 50, true, ".png").hits.empty());
  EXPECT_EQ(search("photo", 50, true, "png").hits.size(), 2u);
  // The letters CAF fold to caf, while the two bytes of é match because they are identical on both
  // sides.
  EXPECT_EQ(paths(search("CAF\xC3\xA9")), (std::vector<std::string>{"caf\xC3\xA9.txt"}));
  EXPECT_TRUE(search("caf\xC3\x89").hits.empty());  // É is not folded to é
}

// The text logo matches this file three ways: by its current path, its original path and the
// former name in the rename. The three are merged into one hit, and the current path wins.
TEST_P(HistorySearch, AFileIsListedOnceByItsBestHit) {
  const auto f = build.file(project, {.path = "logo.png", .created_at = 5, .original_path = "old-logo.png"});
  build.event(project, f, {.type = EventType::RENAME, .at = 50, .previous_path = "old-logo.png", .new_path = "logo.png"});
  const auto r = search("logo");
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_EQ(r.hits[0].matched_field, MatchedField::CURRENT_PATH);
  EXPECT_EQ(r.hits[0].matched_text, "logo.png");
  // A hit on the current path carries no instant, unlike hits on the original or a historical
  // path.
  EXPECT_FALSE(r.hits[0].matched_at);
  // Now the original path and the rename's previous path both match. The original path ranks
  // higher, so matched_at is the creation instant 5 and not the rename's 50.
  const auto old = search("old-");
  ASSERT_EQ(old.hits.size(), 1u);
  EXPECT_EQ(old.hits[0].matched_field, MatchedField::ORIGINAL_PATH);
  EXPECT_EQ(old.hits[0].matched_at, 5);
}

// The hit is dated by the rename that ended the name, at 70. The file's creation at 5 and its
// snapshot at 10 do not move first_seen, because a file with events takes first_seen and
// last_change from them: 70 and 90.
TEST_P(HistorySearch, AFormerNameIsAHistoricalHitAtItsRename) {
  const auto f = file("final.png", 5);
  build.event(project, f, {.type = EventType::RENAME, .at = 70, .previous_path = "draft-v2.png", .new_path = "final.png"});
  build.event(project, f, {.type = EventType::MODIFY, .at = 90});
  build.snapshot(f, testing::hash_of("x"), 10);
  const auto r = search("draft");
  ASSERT_EQ(r.hits.size(), 1u);
  const auto& h = r.hits[0];
  EXPECT_EQ(h.matched_field, MatchedField::HISTORICAL_PATH);
  EXPECT_EQ(h.matched_text, "draft-v2.png");
  EXPECT_EQ(h.matched_at, 70);
  EXPECT_EQ(h.snapshot_count, 1);
  EXPECT_EQ(h.first_seen, 70);
  EXPECT_EQ(h.last_change, 90);
  EXPECT_EQ(h.project_id, project);
}

// Limits are brought into the range 1 to 500, so 0 and -3 act as 1, and 600 and 1000 act as 500.
// With 510 matching files, each of these cases leaves rows over and must report truncation.
TEST_P(HistorySearch, TheLimitIsClampedAndTheRowBeyondItMarksTruncation) {
  for (int i = 0; i < 510; ++i) file("img" + std::to_string(i) + ".jpg");
  struct Case {
    int64_t limit;
    size_t hits;
    bool truncated;
  };
  for (const auto& c : std::vector<Case>{{0, 1, true}, {-3, 1, true}, {1, 1, true}, {1000, 500, true}, {600, 500, true}}) {
    const auto r = search("img", c.limit);
    EXPECT_EQ(r.hits.size(), c.hits) << c.limit;
    EXPECT_EQ(r.truncated, c.truncated) << c.limit;
  }
  // Eleven matches stay below the limit of 500, so nothing is cut off and truncated stays false.
  const auto few = search("img50", 500);  // img50, img500 ... img509
  EXPECT_EQ(few.hits.size(), 11u);
  EXPECT_FALSE(few.truncated);
}

// The limit counts matching rows before the rows of one file are merged. Here 300 + 201 = 501 rows
// exceed 500, so the result is truncated although it lists just 300 files. A caller must not take
// a hit count below the limit as proof that the result is complete.
TEST_P(HistorySearch, RepeatedFilesBeforeTheCutLeaveFewerHits) {
  // 501 matching rows: 300 files by their path, and 201 former names of the first files.
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(file("z" + std::to_string(1000 + i) + "q.png"));
  for (int i = 0; i < 201; ++i)
    build.event(project, ids[static_cast<size_t>(i)], {.type = EventType::RENAME, .at = 5, .previous_path = "was-z" + std::to_string(i) + "q"});
  const auto r = search("q", 500);
  EXPECT_TRUE(r.truncated);
  EXPECT_LT(r.hits.size(), 500u);
  EXPECT_EQ(r.hits.size(), 300u);
}

// With include_deleted false the DELETED file drops out. With it true the file is listed along
// with its status, which lets a caller tell it from a live one.
TEST_P(HistorySearch, DeletedFilesOnlyWhenAskedFor) {
  file("gone.png", 1, "DELETED");
  file("here.png");
  EXPECT_EQ(paths(search(".png", 50, false)), (std::vector<std::string>{"here.png"}));
  const auto all = search(".png", 50, true);
  EXPECT_EQ(all.hits.size(), 2u);
  for (const auto& h : all.hits) {
    if (h.current_path == "gone.png") {
      EXPECT_EQ(h.status, FileStatus::DELETED);
    }
  }
}

// A file's recorded life runs from its first event to its last: early.png spans 100 to 200 and
// late.png is the single instant 900. Both were created at 1, but that instant does not count once
// there are events.
TEST_P(HistorySearch, AWindowSelectsFilesWhoseRecordedLifeOverlapsIt) {
  const auto early = file("early.png");
  build.event(project, early, {.type = EventType::CREATE, .at = 100});
  build.event(project, early, {.type = EventType::MODIFY, .at = 200});
  const auto late = file("late.png");
  build.event(project, late, {.type = EventType::CREATE, .at = 900});
  // Without events, the life runs from created_at to last_seen_at, here 400 to 450.
  const auto quiet = build.file(project, {.path = "quiet.png", .created_at = 400, .last_seen_at = 450});
  (void)quiet;
  struct Case {
    std::optional<int64_t> from, to;
    std::vector<std::string> paths;
  };
  // Both ends of the window are inclusive. From 200 to 900 still touches the last event of
  // early.png and the event of late.png; narrowing it by one on each side, to 201 and 899, leaves
  // quiet.png alone.
  for (const auto& c : std::vector<Case>{{300, std::nullopt, {"late.png", "quiet.png"}},
                                          {std::nullopt, 150, {"early.png"}},
                                          {200, 900, {"early.png", "late.png", "quiet.png"}},
                                          {201, 899, {"quiet.png"}}}) {
    EXPECT_EQ(paths(search(".png", 50, true, std::nullopt, c.from, c.to)), c.paths);
  }
  // The type filter keeps files that have an event of that type, so quiet.png, which has no
  // events, drops out too.
  EXPECT_EQ(paths(search(".png", 50, true, std::nullopt, {}, {}, EventType::MODIFY)),
            (std::vector<std::string>{"early.png"}));
}

// Keys are collected in the order in which the JSON object yields them, so a reordered, missing or
// added key fails the comparison.
TEST_P(HistorySearch, ResultsAreWrittenWithTheirKeysInOrder) {
  file("a.png");
  const Json j = serialize_search_result(search("a.png"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"hits", "truncated"}));
  keys.clear();
  for (const auto& [k, v] : j["hits"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file_id", "project_id", "current_path", "status", "matched_text",
                                            "matched_field", "matched_at", "snapshot_count", "first_seen",
                                            "last_change", "extension"}));
}

KV_REPLAY_SUITE(HistorySearch);

}  // namespace
}  // namespace kelvoran
