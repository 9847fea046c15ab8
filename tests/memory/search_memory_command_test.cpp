// The search_memory command on a started archive: the subject is an imported artifact, each
// candidate is compared through the artifact pair comparison and its relation stored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "logging/logger.hpp"
#include "memory/artifact_search.hpp"
#include "media_archive.hpp"
#include "memory_fixture.hpp"
#include "store/object_store.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"

namespace kelvoran::testing {
namespace {

struct SearchMemoryCommand : ::testing::Test {
  MediaArchive media;
  // Members are initialised in the order they are declared, so `media` has to stay above this
  // reference, which points into its state.
  const Database& db = *media.state()->database;
  int imported = 0;

  // A recorded PNG version, indexed the way the page does it before every search.
  std::string record(const std::string& bytes) {
    // The content hash is returned because reports name their matches by it. Recording alone is
    // not enough for a search to find the image; the catch-up call below puts it in the index.
    const std::string hash = media.content_hash_of(media.add_version(bytes, "png"));
    EXPECT_EQ(media.archive().call_ok("catch_up_memory_index")["cancelled"], false);
    return hash;
  }
  std::string import(const std::string& bytes) {
    // The counter gives each import its own file name and is raised afterwards, so the most recent
    // import is always image-(imported - 1).png. The id returned is the artifact's, not a content
    // hash.
    const std::string path = media.archive().make_folder("outside") + "/image-" + std::to_string(imported++) + ".png";
    write_file(path, bytes);
    const Json view = media.archive().call_ok("import_artifact", {{"path", path}});
    return view["id"].get<std::string>();
  }
  Json search(const std::string& artifact_id, const Json& scope = {{"kind", "EVERYTHING"}}) {
    return media.archive().call_ok("search_memory", {{"artifactId", artifact_id}, {"scope", scope}});
  }
};

// The copy is decoded, resized and encoded again, so its bytes differ from the original's and a
// search has to compare pixels. If encoding fails, the test is marked as failed and an empty
// string is returned.
std::string resized_png(const std::string& png, uint32_t width, uint32_t height) {
  auto image = decode_image(byte_span(png));
  EXPECT_TRUE(image);
  auto encoded = encode_png(resize_triangle(*image, width, height));
  EXPECT_TRUE(encoded);
  return encoded ? *encoded : std::string();
}

TEST_F(SearchMemoryCommand, TheSameBytesAreAByteIdentityOfFullStrength) {
  const std::string png = distinct_png(7);
  const std::string hash = record(png);
  media.archive().call_ok("cancel_memory_work");  // before the search: the search lowers it
  const Json report = search(import(png));
  ASSERT_EQ(report["matches"].size(), 1u) << report.dump();
  const Json& verdict = report["matches"][0]["verdict"];
  EXPECT_EQ(report["matches"][0]["content_hash"], hash);
  EXPECT_EQ(verdict["basis"], "BYTE_IDENTITY");
  EXPECT_EQ(verdict["grade"], "FACT");
  EXPECT_EQ(verdict["relation"], "DUPLICATE_OF");
  EXPECT_EQ(verdict["reduction_strength"], 1.0);
  EXPECT_EQ(report["accounting"]["cancelled"], false);
  // Equal bytes settle the verdict without any pixel comparison, so the count of cascades stays at
  // zero.
  EXPECT_EQ(report["accounting"]["cascade_comparisons"], 0);
  EXPECT_EQ(report["scope_statement"], "Searched every project KELVORAN has recorded.");
  std::vector<std::string> phases;
  for (const auto& event : media.archive().shell().events()) {
    // The shell collects events of other kinds as well, hence the filter by name. The list
    // compared below also shows that each phase was reported just once, in this order.
    if (event.name == "kelvoran://memory-progress") phases.push_back(Json::parse(event.payload)["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"READING THE INDEX", "NARROWING", "EXAMINING"}));
}

TEST_F(SearchMemoryCommand, AResizedCopyIsMeasuredAndItsRelationStoredForTheNextSearch) {
  const std::string original = png_file(scene_image(240, 180, 3));
  const std::string hash = record(original);
  // Both sides are halved, 240 by 180 to 120 by 90, so the aspect ratio is kept and size is the
  // intended difference.
  const std::string subject = import(resized_png(original, 120, 90));
  const Json first = search(subject);
  ASSERT_EQ(first["matches"].size(), 1u) << first.dump();
  const Json& verdict = first["matches"][0]["verdict"];
  EXPECT_EQ(first["matches"][0]["content_hash"], hash);
  EXPECT_EQ(verdict["basis"], "MEASURED");
  EXPECT_EQ(verdict["relation"], "RESIZED_FROM");
  EXPECT_EQ(verdict["grade"], "INFERRED");
  EXPECT_EQ(verdict["report"]["relation"], "RESIZED_FROM");
  EXPECT_EQ(first["accounting"]["cascade_comparisons"], 1);
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM artifact_relations WHERE subject_id = '" + subject + "'"), 1);
  const Json second = search(subject);
  // Only the matches are compared, not the accounting, which may differ when a stored relation
  // gives the answer. The count below stays at 1, so the repeat adds no second row.
  EXPECT_EQ(second["matches"], first["matches"]) << "the stored relation answers the repeated search";
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM artifact_relations"), 1);
}

TEST_F(SearchMemoryCommand, AStopDuringAComparisonEndsItAtTheNextStageAndDiscardsIt) {
  const std::string original = png_file(scene_image(320, 240, 5));
  record(original);
  const std::string subject = import(resized_png(original, 200, 150));
  // This is the archive's shared flag and not a local one, so it is still raised when the last
  // search of this test begins.
  std::atomic<bool>& cancel = *media.state()->memory_cancel;
  std::atomic<int> looks{0};
  constexpr int kRaiseAt = 12;  // past reading and decoding the pair, inside the cascade
  auto report = search_memory_for_artifact(media.state()->artifacts, subject, MemoryScope{}, cancel, {}, [&] {
    // fetch_add returns the count before this call, so adding 1 gives the number of the current
    // look. The flag goes up exactly once, at the twelfth.
    if (looks.fetch_add(1) + 1 == kRaiseAt) cancel.store(true);  // as cancel_memory_work does
  });
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->accounting.cancelled);
  EXPECT_TRUE(report->matches.empty()) << "the comparison in hand is discarded";
  EXPECT_EQ(report->accounting.cascade_comparisons, 0u);
  // Looks go on for a little while after the flag is raised, as the running step finishes. The
  // bound allows up to 12 more, so a total above 24 means that the work carried on.
  EXPECT_LE(looks.load() - kRaiseAt, 12) << "no further stage or alignment level begun";
  // A comparison that was cut short must leave no relation behind, since a later search would take
  // a stored one as its answer.
  EXPECT_EQ(count_rows(db, "SELECT COUNT(*) FROM artifact_relations"), 0);
  // The next search lowers the flag and measures the pair in full.
  EXPECT_EQ(search(subject)["matches"].size(), 1u);
}

TEST_F(SearchMemoryCommand, ADamagedRecordedObjectIsUnverifiableAndTheSearchGoesOn) {
  const std::string own = distinct_png(0);
  record(own);
  const std::string damaged = record(distinct_png(1));
  {
    // The damage is done after record() has indexed the image, so the candidate still passes the
    // first pass and the fault appears only when its stored bytes are read.
    const std::string path = *object_path(media.state()->store->root(), damaged);
    std::string bytes = read_file(path);
    // Flipping one bit in the middle keeps the length the same, so it takes hashing the content to
    // notice the change. The chmod that follows gives the owner the write permission that
    // write_file needs.
    bytes[bytes.size() / 2] ^= 0x40;
    ::chmod(path.c_str(), 0644);
    write_file(path, bytes);
  }
  const Json report = search(import(own));
  ASSERT_EQ(report["matches"].size(), 2u) << report.dump();
  // The subject's own bytes rank first as a byte identity, which puts the damaged object at index
  // 1.
  const Json& verdict = report["matches"][1]["verdict"];
  EXPECT_EQ(report["matches"][1]["content_hash"], damaged);
  EXPECT_EQ(verdict["basis"], "UNVERIFIABLE");
  EXPECT_EQ(verdict["unavailable"],
            "The recorded content's stored bytes do not hash to the identity they are stored under. Pixel-level "
            "analysis is unavailable for it.");
  EXPECT_EQ(report["accounting"]["unverifiable"], 1);
  EXPECT_EQ(report["matches"][0]["verdict"]["basis"], "BYTE_IDENTITY");
}

// The subject's source is read again when a candidate is compared with it: swapped since it was
// imported, the search ends at once with the subject's failure.
TEST_F(SearchMemoryCommand, ASubjectWhoseSourceWasSwappedEndsTheSearchAtOnce) {
  int n = 0;
  for (const FileSwap swap : every_file_swap()) {
    // A new scene number for each round gives every swap its own original and its own subject.
    const std::string original = png_file(scene_image(240, 180, 20 + n));
    record(original);
    const std::string subject = import(resized_png(original, 120, 90));
    // import() has already raised the counter, so the file it just wrote has the number one below
    // it.
    const std::string name = "image-" + std::to_string(imported - 1) + ".png";
    swap_file(media.archive().scratch("outside/" + name), swap);
    ++n;
    // The time limit is part of the check: the search has to answer after the swap, not merely
    // avoid a wrong result.
    const Json refused = answer_within(std::chrono::seconds(20), "search_memory", [&] {
      return failure_object(media.archive().call("search_memory", {{"artifactId", subject}, {"scope", {{"kind", "EVERYTHING"}}}}));
    });
    const Json expected =
        swap == FileSwap::Grown
            ? Json{{"code", "CONFLICT"},
                   {"message", "conflict: " + name +
                                   " has changed since it was analysed, so the stored measurements no longer describe it"}}
            : Json{{"code", "OBJECT_MISSING"},
                   {"message", "snapshot content is not available locally: " + name +
                                   " is no longer readable, so its pixels cannot be examined again"}};
    EXPECT_EQ(refused, expected) << file_swap_name(swap);
  }
}

TEST_F(SearchMemoryCommand, AnOutsideProjectScopeFindsNothingAndBadArgumentsAreRefused) {
  const std::string png = distinct_png(3);
  record(png);
  const std::string subject = import(png);
  // The scope is given here as an array of kind and content, a second accepted form beside the
  // object with a `kind` key.
  const Json none = search(subject, Json::array({"PROJECTS", Json::array({"prj_elsewhere"})}));
  EXPECT_TRUE(none["matches"].empty());
  // The image survived the first pass and was left out afterwards, so the scope is applied to the
  // narrowed candidates and not to the index.
  EXPECT_EQ(none["accounting"]["signal_survivors"], 1);

  // The pair of calls marks the limit: 129 bytes are refused for their length, while 128 pass that
  // check and fail later because no such artifact exists.
  const Json too_long = failure_object(media.archive().call(
      "search_memory", {{"artifactId", std::string(129, 'a')}, {"scope", {{"kind", "EVERYTHING"}}}}));
  EXPECT_EQ(too_long["message"], "invalid input: artifact_id is too long: 129 bytes, and the limit is 128");
  const Json unknown = failure_object(media.archive().call(
      "search_memory", {{"artifactId", std::string(128, 'a')}, {"scope", {{"kind", "EVERYTHING"}}}}));
  EXPECT_EQ(unknown["code"], "NOT_FOUND");
  // Scope kinds are case-sensitive, so the lower-case spelling is refused.
  const CommandReply lower =
      media.archive().call("search_memory", {{"artifactId", subject}, {"scope", {{"kind", "everything"}}}});
  EXPECT_NE(lower.kind, ReplyKind::Success) << describe_reply(lower);
}

// A page that is gone costs the search its progress and a debug line per report, not the answer.
TEST_F(SearchMemoryCommand, ProgressThatCannotBeDeliveredIsLoggedAtDebugLevel) {
  const std::string png = distinct_png(5);
  record(png);
  const std::string subject = import(png);
  const std::string logs = media.archive().make_folder("logs");
  ::setenv("KELVORAN_LOG", "kelvoran_lib=debug", 1);
  // The level is taken from the environment during this call, which is why the variable is set
  // just before and removed right after. Logging starts once the import is done, so the log covers
  // little more than the search.
  auto logging = init_logging(logs);
  ::unsetenv("KELVORAN_LOG");
  ASSERT_TRUE(logging.has_value());
  // Refusal is switched on after the setup calls, so it affects only the progress events of the
  // search below.
  media.archive().shell().refuse_events = true;
  EXPECT_EQ(search(subject)["matches"].size(), 1u);
  (*logging)->flush();
  int lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    const std::string text = read_file(entry.path().string());
    // Each search resumes one character past the last hit, so every occurrence is counted,
    // including several in one file.
    for (auto at = text.find("could not deliver memory progress"); at != std::string::npos;
         at = text.find("could not deliver memory progress", at + 1)) {
      ++lines;
      // The start is one past the previous newline and the length runs through the closing one: in
      // "ab\ncd\n" with `at` on d, it starts at 3 and takes 5 - 2 = 3 characters. On the first
      // line rfind gives npos, and adding 1 wraps to 0, the start of the text.
      const std::string line = text.substr(text.rfind('\n', at) + 1, text.find('\n', at) - text.rfind('\n', at));
      EXPECT_NE(line.find("DEBUG"), std::string::npos) << line;
      EXPECT_NE(line.find("kelvoran_lib::ipc::commands"), std::string::npos) << line;
      EXPECT_NE(line.find("the page is gone"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(lines, 3) << "one for each phase the search reported";
}

}  // namespace
}  // namespace kelvoran::testing
