// Comparing two artifacts: measured once per ordered pair and version, answered from the stored
// relation afterwards, re-measured when the stored evidence cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/artifact_bytes.hpp"
#include "archaeology/artifact_comparison.hpp"
#include "archaeology/relation_record.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "integrity/integrity_fixture.hpp"
#include "media_archive.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;

// Wraps fixture samples in the codec's image type. The type is fixed at Rgb8 and the sample vector
// is replaced whole, so raw must have three channels; its own channel count is not looked at.
DecodedImage decoded(const testing::RawImage& raw) {
  DecodedImage image = make_image(raw.width, raw.height, ColourType::Rgb8);
  image.samples8 = raw.samples;
  return image;
}

// The encoder's result is dereferenced at once, so the image has to be one that it can encode.
std::string png_of(const DecodedImage& image) { return *encode_png(image); }

// GoogleTest builds a new fixture object for each test, so each one works with its own media_ and
// its own imports. The helpers go through the archive's named calls, while stored() looks at the
// database row behind them.
class ArtifactRelationsTest : public ::testing::Test {
 protected:
  // A second write under the same name replaces the file at the same path, which is how a test
  // edits a source after importing it.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = media_.archive().make_folder("outside") + "/" + name;
    testing::write_file(path, bytes);
    return path;
  }
  // Returns the id of the new artifact; the file stays in the "outside" folder, where a test can
  // later delete it.
  std::string import(const std::string& name, const std::string& bytes) {
    return media_.archive().call_ok("import_artifact", {{"path", write(name, bytes)}})["id"];
  }
  // Argument order matters: (a, b) and (b, a) are two different pairs with separate stored
  // relations. An expected failure needs call() and failure_object instead, since this helper is
  // for calls that succeed.
  Json compare(const std::string& subject, const std::string& candidate) {
    return media_.archive().call_ok("compare_artifacts", {{"subjectId", subject}, {"candidateId", candidate}});
  }
  // Two levels of result are folded into one. A lookup that fails is reported as a test failure
  // and returned as nullopt, while a lookup that works but finds no row returns nullopt quietly.
  // The database lock is held only until the function returns, so a compare can follow.
  std::optional<RelationRecord> stored(const std::string& subject, const std::string& candidate) {
    auto db = lock_database(*media_.state()->database);
    auto found = find_stored_relation(db, subject, candidate);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }
  testing::MediaArchive media_;
};

TEST_F(ArtifactRelationsTest, APairIsMeasuredOnceAndAnsweredFromItsRowEvenWithTheSourceGone) {
  const DecodedImage original = decoded(testing::pattern_image(240, 180, 3));
  // The subject is the same picture at exactly half size, 240 x 180 down to 120 x 90, so there is
  // a relation to find.
  const std::string subject = import("small.png", png_of(resize_triangle(original, 120, 90)));
  const std::string candidate = import("large.png", png_of(original));
  const Json first = compare(subject, candidate);
  ASSERT_FALSE(first["relation"].is_null()) << first.dump();
  const auto row = stored(subject, candidate);
  ASSERT_TRUE(row);
  // The row repeats the relation and the summary in columns of their own, and its evidence holds
  // the whole report as JSON. The parsed forms are compared, so key order and spacing in the text
  // do not matter.
  EXPECT_EQ(row->relation, first["relation"]);
  EXPECT_EQ(row->explanation, first["summary"]);
  EXPECT_EQ(Json::parse(row->evidence), first);
  const std::string direction = first["direction"];
  // The direction column drops the underscores that the report uses: CANDIDATE_IS_EARLIER is
  // stored as CANDIDATEISEARLIER.
  std::string without_separators;
  for (char c : direction) {
    if (c != '_') without_separators += c;
  }
  EXPECT_EQ(row->direction, without_separators);

  // Nothing is read again: the answer stands after the candidate's file is deleted.
  ASSERT_TRUE(std::filesystem::remove(media_.archive().scratch("outside") + "/large.png"));
  EXPECT_EQ(compare(subject, candidate), first);
  // An unchanged id shows that the old row answered; a new measurement would have stored a row
  // with another id, as the next test checks.
  EXPECT_EQ(stored(subject, candidate)->id, row->id);
  // The reversed pair is another pair, and its candidate's bytes are gone now.
  EXPECT_EQ(failure_object(media_.archive().call("compare_artifacts", {{"subjectId", candidate}, {"candidateId", subject}})),
            (Json{{"code", "OBJECT_MISSING"},
                  {"message",
                   "snapshot content is not available locally: large.png is no longer readable, so its pixels cannot "
                   "be examined again"}}));
}

TEST_F(ArtifactRelationsTest, UnreadableStoredEvidenceIsMeasuredAgainAndReplaced) {
  const DecodedImage original = decoded(testing::pattern_image(240, 180, 3));
  const std::string subject = import("half.png", png_of(resize_triangle(original, 120, 90)));
  const std::string candidate = import("whole.png", png_of(original));
  const Json first = compare(subject, candidate);
  const auto row = stored(subject, candidate);
  ASSERT_TRUE(row) << first.dump();
  {
    // The inner block ends the lock before compare runs, because that call needs the same
    // database.
    auto db = lock_database(*media_.state()->database);
    // The replacement is valid JSON but not a report, so evidence of the wrong shape has to count
    // as unreadable too. The statement has no WHERE clause, which is enough because this test has
    // compared just one pair.
    ASSERT_TRUE(db.execute("UPDATE artifact_relations SET evidence = '{\"cascade\":1}'"));
  }
  // Equality with the first report also requires that measuring the same two files twice gives the
  // same result.
  EXPECT_EQ(compare(subject, candidate), first);
  const auto replaced = stored(subject, candidate);
  ASSERT_TRUE(replaced);
  // A different id means that the damaged row was replaced by a new one and not updated in place.
  EXPECT_NE(replaced->id, row->id);
  EXPECT_EQ(Json::parse(replaced->evidence), first);
}

TEST_F(ArtifactRelationsTest, ASelfPairIsIdenticalAndEditedSourcesAreRefused) {
  // This calls write directly instead of import, because the path is needed again to overwrite the
  // file below.
  const std::string path = write("self.png", png_of(decoded(testing::pattern_image(64, 48, 3))));
  const std::string id = media_.archive().call_ok("import_artifact", {{"path", path}})["id"];
  const Json self = compare(id, id);
  EXPECT_EQ(self["relation"], "DUPLICATE_OF");
  EXPECT_EQ(self["grade"], "FACT");

  const std::string other = import("other.png", png_of(decoded(testing::pattern_image(64, 49, 3))));
  // The artifact keeps the hash taken at import while its file now holds a picture one column
  // wider, 65 x 48 instead of 64 x 48. The pair (other, id) has no stored relation, so the source
  // must be read and the change is noticed.
  testing::write_file(path, png_of(decoded(testing::pattern_image(65, 48, 3))));
  EXPECT_EQ(failure_object(media_.archive().call("compare_artifacts", {{"subjectId", other}, {"candidateId", id}})),
            (Json{{"code", "CONFLICT"},
                  {"message", "conflict: self.png has changed since it was analysed, so the stored measurements no "
                              "longer describe it"}}));
  // Both ids are over the limit, yet only the subject is named, so it is checked first. Its 129
  // bytes are the smallest length that is refused.
  EXPECT_EQ(failure_object(media_.archive().call(
                "compare_artifacts", {{"subjectId", std::string(129, 's')}, {"candidateId", std::string(200, 'c')}}))["message"],
            "invalid input: subject_id is too long: 129 bytes, and the limit is 128");
  // The candidate's file is still the edited one, but the answer concerns the unknown subject: ids
  // are looked up before sources are checked.
  EXPECT_EQ(failure_object(media_.archive().call("compare_artifacts", {{"subjectId", "art_x"}, {"candidateId", id}}))["message"],
            "artifact art_x not found");
}

TEST_F(ArtifactRelationsTest, TheTopLeftQuarterOfAPhotoIsACropAloneWithNoColourStepInItsTrail) {
  const testing::RawImage photo = testing::scene_image(320, 240, 21, 0);
  // Half the width and half the height from the top left corner, 160 x 120 of 320 x 240, gives a
  // quarter of the area with no resampling.
  const std::string quarter = import("quarter.png", png_of(crop_image(decoded(photo), 0, 0, 160, 120)));
  const std::string whole = import("photo.png", testing::png_file(photo));
  const Json report = compare(quarter, whole);
  EXPECT_EQ(report["relation"], "CROPPED_FROM");
  // Gathers the kinds whose grade counts as support and ignores the others. The comparison below
  // wants exactly one entry, so a second supported explanation fails the test even when the
  // relation itself is right.
  std::vector<std::string> supported;
  for (const Json& h : report["hypotheses"]) {
    if (h["grade"] == "FACT" || h["grade"] == "INFERRED" || h["grade"] == "POSSIBLE") supported.push_back(h["kind"]);
  }
  EXPECT_EQ(supported, std::vector<std::string>{"CROPPED"}) << report.dump();
  const Json inv = media_.archive().call_ok("get_investigation", {{"artifactId", quarter}});
  std::vector<std::string> labels;
  // Stages run from the earliest image to the current one, with the steps between them. An image
  // stage has a null kind, which passes the colour check as well.
  for (const Json& stage : inv["trail"]["stages"]) {
    labels.push_back(stage["label"]);
    EXPECT_NE(stage["kind"], "COLOUR_ADJUSTED") << stage.dump();
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"photo.png, EARLIEST FOUND", "CROPPED?", "quarter.png, CURRENT"}));
}

TEST_F(ArtifactRelationsTest, TheInvestigationOfACropOfAResizedCopyReconstructsItsTrail) {
  const DecodedImage original = decoded(testing::pattern_image(320, 240, 3));
  const DecodedImage resized = resize_triangle(original, 160, 120);
  // The crop lies fully inside the 160 x 120 copy: it ends at column 20 + 100 = 120 and row 15 +
  // 80 = 95.
  const DecodedImage cropped = crop_image(resized, 20, 15, 100, 80);
  const std::string subject = import("crop.png", png_of(cropped));
  const std::string from_original = import("original.png", png_of(original));
  const std::string from_resized = import("resized.png", png_of(resized));
  // Both pairs are compared before the investigation is requested, so that each finding can carry
  // the id of a stored relation.
  compare(subject, from_original);
  compare(subject, from_resized);
  const Json inv = media_.archive().call_ok("get_investigation", {{"artifactId", subject}});
  ASSERT_FALSE(inv["findings"].empty());
  for (const Json& finding : inv["findings"]) EXPECT_FALSE(finding["relation_id"].is_null());
  const Json& stages = inv["trail"]["stages"];
  ASSERT_GE(stages.size(), 1u);
  EXPECT_EQ(stages.back()["label"], "crop.png, CURRENT");
  EXPECT_EQ(stages.back()["evidence"][0]["value"], "100 x 80");
  // The found images placed before the subject are exactly the earlier ones graded firmly enough,
  // the largest first.
  std::vector<std::string> earlier;
  for (const Json& f : inv["findings"]) {
    const std::string grade = f["report"]["grade"];
    if (f["report"]["direction"] == "CANDIDATE_IS_EARLIER" && (grade == "FACT" || grade == "TEMPORAL" || grade == "INFERRED")) {
      earlier.push_back(f["candidate"]["id"]);
    }
  }
  // Counts the leading stages that name an artifact and have no step kind. The last stage is the
  // subject and looks the same, so the bound on observed + 1 keeps it out: with original, resized,
  // a step and crop, the count stops at 2.
  std::size_t observed = 0;
  while (observed < stages.size() && !stages[observed]["artifact_id"].is_null() && stages[observed]["kind"].is_null() &&
         observed + 1 < stages.size()) {
    ++observed;
  }
  EXPECT_EQ(observed, earlier.size());
  if (!earlier.empty()) {
    EXPECT_EQ(stages[0]["label"], "original.png, EARLIEST FOUND");
  }
  // Comparing two booleans tests both directions: the caveat must appear when the subject stands
  // alone, and must not appear when the trail has more stages.
  EXPECT_EQ(inv["trail"]["caveat"] ==
                "Nothing was found to place before this image. KELVORAN has been shown one state of it and can describe "
                "only that.",
            stages.size() == 1);
}

// An ANALYSED artifact whose source is larger than can be held is still proved by its hash:
// readable and unchanged it is refused for its size, and only a source that cannot be read, or
// that hashes otherwise, is called so.
TEST_F(ArtifactRelationsTest, ASourceTooLargeToHoldIsHashedByStreamingBeforeItIsRefused) {
  const std::string folder = media_.archive().make_folder("large");
  const std::string path = folder + "/large.png";
  // 512 MiB is 536870912 bytes, the limit named in the message below; one 4096-byte block more
  // gives 536875008.
  const std::uint64_t size = (std::uint64_t{512} << 20) + 4096;
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: read as zeros, no disk taken
    ::close(fd);
  }
  auto digest = hash_file(path);
  ASSERT_TRUE(digest);
  // The artifact is filled in by hand instead of imported, with the file's real size and hash, so
  // that each row below can falsify one field at a time.
  Artifact artifact;
  artifact.custody = Custody::ANALYSED;
  artifact.display_name = "large.png";
  artifact.source_path = path;
  artifact.byte_size = static_cast<std::int64_t>(size);
  artifact.content_hash = digest->content_hash;
  const ObjectStore& store = *media_.state()->store;
  const std::string too_large =
      "invalid input: large.png is 536875008 bytes, more than the 536870912 bytes that can be held in memory, so its "
      "pixels cannot be examined again";
  const std::string changed =
      "conflict: large.png has changed since it was analysed, so the stored measurements no longer describe it";
  struct Row {
    const char* name;
    std::string hash;
    std::int64_t byte_size;
    std::string display;
  };
  const std::string other_hash(64, 'a');
  // Each wrong row differs from the true record in one field. Both must be reported as changed,
  // although the file is over the limit in all three rows, so identity is settled before size is
  // given as the reason.
  for (const Row& row : {Row{"unchanged", digest->content_hash, artifact.byte_size, too_large},
                         Row{"another content", other_hash, artifact.byte_size, changed},
                         Row{"another size", digest->content_hash, artifact.byte_size + 1, changed}}) {
    SCOPED_TRACE(row.name);
    Artifact a = artifact;
    a.content_hash = row.hash;
    a.byte_size = row.byte_size;
    auto bytes = read_artifact_bytes(store, a);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().display(), row.display);
  }
  // A source that cannot be read (root reads anything, so in a child as nobody).
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // The child reports through its return value, because an expectation that failed inside it would
  // not reach this process's results.
  EXPECT_TRUE(testing::run_unprivileged(folder, [&] {
    auto bytes = read_artifact_bytes(store, artifact);
    return !bytes && bytes.error().display() ==
                         "snapshot content is not available locally: large.png is no longer readable, so its pixels "
                         "cannot be examined again";
  }));
  // Read permission is restored for the cancel check below, which has to get as far as hashing.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // A cancel seen while it is hashed ends the hashing within a MiB.
  std::atomic<bool> flag{false};
  std::atomic<int> looks{0};
  // fetch_add returns the count before the increment, so the flag is raised during the eighth
  // look. The final count of exactly 8 shows that hashing stopped before a ninth, and the error
  // must be the cancel one, not the size refusal.
  const CancelWatch watch(flag, [&] {
    if (looks.fetch_add(1) + 1 == 8) flag.store(true);
  });
  auto stopped = read_artifact_bytes(store, artifact, watch);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), stopped_by_cancel().display());
  EXPECT_EQ(looks.load(), 8);
}

}  // namespace
}  // namespace kelvoran
