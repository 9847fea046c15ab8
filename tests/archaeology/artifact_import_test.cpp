// Bringing outside images in as artifacts, through the commands, on real files and a real archive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>
#include <fstream>

#include "analysis/image/image_codec.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_registry.hpp"
#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#include "archaeology/container/container_report_reader.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "database/object_rows.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "replay/thumbnail_cache.hpp"
#include "store/object_store.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"
#include "tiff_builder.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;
using namespace std::chrono_literals;

// Runs the commands against a started archive owned by media_, then looks behind their replies
// into the database, the object store and the thumbnail folder. The test framework builds a new
// fixture for each test, so counts start from no artifacts.
class ArtifactImportTest : public ::testing::Test {
 protected:
  testing::StartedArchive& archive() { return media_.archive(); }
  const AppStateHandle& state() { return media_.state(); }

  // Puts a file in the folder "outside" and returns its path. The same name gives the same path,
  // which is how tests edit a file after importing it.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = archive().make_folder("outside") + "/" + name;
    testing::write_file(path, bytes);
    return path;
  }
  Json import(const std::string& path, std::optional<bool> archive_flag = std::nullopt) {
    Json args = {{"path", path}};
    // The argument is left out unless the test gives it, so plain imports exercise the command's
    // own default.
    if (archive_flag) args["archive"] = *archive_flag;
    return archive().call_ok("import_artifact", args);
  }
  Json import_failure(const std::string& path) {
    return failure_object(archive().call("import_artifact", {{"path", path}}));
  }
  // Reads the stored row, for fields the interface view does not show. A failed load marks the
  // test as failed and returns an empty artifact, so the caller's later checks still run.
  Artifact row(const std::string& id) {
    auto db = lock_database(*state()->database);
    auto artifact = load_artifact(db, id);
    EXPECT_TRUE(artifact) << artifact.error().display();
    return artifact ? *artifact : Artifact{};
  }
  // Looks in the cache without rendering, so asking does not create the thumbnail it asks about.
  bool thumbnail_cached(const std::string& hash, ThumbnailVariant variant) {
    return read_cached_thumbnail(state()->thumbnails->folder(), hash, variant).has_value();
  }
  testing::MediaArchive media_;
};

// A TIFF whose only directory holds tags 256 and 257, width and height. It has no pixel data:
// enough to be recognised and measured, with nothing to decode.
std::string tiff_file(std::uint16_t width, std::uint16_t height) {
  testing::TiffBuilder tiff;
  tiff.set_first_directory(tiff.add_directory({tiff.short_value(256, width), tiff.short_value(257, height)}));
  return tiff.bytes();
}

TEST_F(ArtifactImportTest, EachFormatIsMeasuredAndDecodedOnlyWhereItMayBe) {
  const testing::RawImage picture = testing::pattern_image(40, 30, 3);
  struct Case {
    std::string name;
    std::string bytes;
    std::string format;
    bool decoded;
  };
  // The GIF is 4 x 2 with a black and white palette, hence its eight pixel indices. The last case
  // is plain text under a .png name, showing that the format is taken from the bytes, and that
  // unrecognised content is still accepted as an artifact.
  const std::vector<Case> cases = {
      {"a.png", testing::png_file(picture), "PNG", true},
      {"b.jpg", testing::jpeg_file(picture), "JPEG", true},
      {"c.webp", testing::webp_lossless_file(picture), "WEBP", true},
      {"d.gif", testing::gif_file(4, 2, {0, 0, 0, 255, 255, 255}, {{0, 0, 4, 2, {0, 1, 0, 1, 1, 0, 1, 0}}}), "GIF", true},
      {"e.bmp", testing::bmp_file(picture), "BMP", true},
      {"f.tif", tiff_file(40, 30), "TIFF", false},
      {"g.png", "this is only text, whatever its name says\n", "UNRECOGNISED", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json view = import(write(c.name, c.bytes));
    EXPECT_EQ(view["format"], c.format);
    EXPECT_EQ(view["custody"], "ANALYSED");
    EXPECT_EQ(view["display_name"], c.name);
    EXPECT_EQ(view["byte_size"], c.bytes.size());
    EXPECT_EQ(view["content_hash"], sha256_hex(c.bytes));
    // Only an archived artifact is given a full_url; these are merely analysed.
    EXPECT_TRUE(view["full_url"].is_null());
    EXPECT_EQ(view["preview_url"], "kelvoran://localhost/artifact-thumb/card/" + view["id"].get<std::string>());
    const Artifact artifact = row(view["id"]);
    auto fingerprint = parse_fingerprint(artifact.fingerprint);
    // Stops here on failure, because the fingerprint is dereferenced next.
    ASSERT_TRUE(fingerprint) << artifact.fingerprint;
    // An empty dhash is the sign that no pixels were decoded; the thumbnails below must agree with
    // it.
    EXPECT_EQ(!fingerprint->dhash.empty(), c.decoded);
    EXPECT_TRUE(read_container_report(artifact.container));
    EXPECT_EQ(thumbnail_cached(artifact.content_hash, ThumbnailVariant::card), c.decoded);
    EXPECT_EQ(thumbnail_cached(artifact.content_hash, ThumbnailVariant::strip), c.decoded);
    // Import prepares the card and strip sizes only. The trail size is left to the thumbnail
    // route, which renders it when first asked.
    EXPECT_FALSE(thumbnail_cached(artifact.content_hash, ThumbnailVariant::trail));
  }
  // These bytes were imported in the loop, so this returns the artifact that already exists.
  const Artifact tiff = row(import(write("f.tif", tiff_file(40, 30)))["id"]);
  EXPECT_EQ(tiff.width, 40);
  // Comparing with a fingerprint that has nothing but its dimensions set proves that no other
  // measurement was filled in for a file that was not decoded.
  Fingerprint blank;
  blank.width = 40;
  blank.height = 30;
  EXPECT_EQ(*parse_fingerprint(tiff.fingerprint), blank);
}

TEST_F(ArtifactImportTest, NamesAndExtensionsComeFromThePath) {
  const std::string jpeg = testing::jpeg_file(testing::pattern_image(16, 16, 3));
  const Artifact photo = row(import(write("Photo.JPG", jpeg))["id"]);
  EXPECT_EQ(photo.display_name, "Photo.JPG");
  // The extension is lowered to "jpg", while the display name and the source path keep the
  // spelling on disk.
  EXPECT_EQ(photo.extension, "jpg");
  EXPECT_EQ(photo.source_path, archive().scratch("outside") + "/Photo.JPG");
  EXPECT_EQ(photo.analysis_version, 1);
  // A first import stamps both dates with one and the same time.
  EXPECT_EQ(photo.discovered_at, photo.analysed_at);

  const Artifact bare = row(import(write("noextension", testing::png_file(testing::pattern_image(8, 8, 3))))["id"]);
  // No extension is stored as absent rather than as empty text, and the format is known all the
  // same.
  EXPECT_EQ(bare.extension, std::nullopt);
  EXPECT_EQ(bare.format, "PNG");
}

TEST_F(ArtifactImportTest, ASecondImportOfTheSameBytesReturnsTheSameArtifactAndCanArchiveIt) {
  const std::string png = testing::png_file(testing::pattern_image(20, 20, 3));
  const Json first = import(write("first.png", png));
  // Same bytes under another name: content decides identity, so the path does not make a second
  // artifact.
  const std::string copy = write("copy.png", png);
  const Json again = import(copy);
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["display_name"], "first.png");  // name, source and dates stay
  EXPECT_EQ(again["custody"], "ANALYSED");

  // The archive flag works on an artifact that exists already: it moves from ANALYSED to ARCHIVED
  // under its old id, and gains a full_url.
  const Json archived = import(copy, true);
  EXPECT_EQ(archived["id"], first["id"]);
  EXPECT_EQ(archived["custody"], "ARCHIVED");
  EXPECT_EQ(archived["full_url"], "kelvoran://localhost/artifact/" + first["id"].get<std::string>());
  EXPECT_TRUE(object_file_present(state()->store->root(), sha256_hex(png)));
  // The file in the store is not enough: the objects row must also say that the content is held.
  auto db = lock_database(*state()->database);
  auto stored = db.prepare("SELECT stored FROM objects WHERE content_hash = ?1");
  // The chain stops at the first failure, so the statement is neither bound nor stepped unless it
  // was prepared; the last step must yield a row.
  ASSERT_TRUE(stored && stored->bind_text(1, sha256_hex(png)) && *stored->step());
  EXPECT_EQ(stored->column_int(0), 1);
}

// Imports hold their files' bytes within the registry's one budget: while others hold it, an
// import waits before reading anything, and imports run in turn give the right artifacts.
TEST_F(ArtifactImportTest, ImportsWaitForRoomInTheirBudgetBeforeReading) {
  const std::string first = testing::png_file(testing::pattern_image(40, 30, 3));
  const std::string second = testing::png_file(testing::pattern_image(30, 40, 4));
  const std::string a = write("first.png", first);
  const std::string b = write("second.png", second);
  // The budget is one byte more than the larger file, so either file fits alone but the two never
  // fit together.
  ArtifactRegistry registry(state()->paths.data_dir, state()->database, state()->store, state()->thumbnails,
                            std::max(first.size(), second.size()) + 1);
  ByteBudget& budget = registry.import_budget();

  // Takes the entire budget, so the import started next cannot get room for even one byte.
  ByteBudget::Hold others = budget.acquire(budget.capacity());
  auto waiting = std::async(std::launch::async, [&] { return import_file_as_artifact(registry, a, false); });
  while (budget.waiting() == 0) std::this_thread::sleep_for(1ms);  // the import has reached the budget
  // A wait of zero only polls. The import must still be unfinished, since its room has not been
  // given back.
  EXPECT_NE(waiting.wait_for(0s), std::future_status::ready);
  others.release();
  // The deadline turns an import that is never woken into a failure instead of a hanging test.
  const auto imported = testing::answer_within(30s, "an import once the budget is free", [&] { return waiting.get(); });
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->content_hash, sha256_hex(first));
  EXPECT_EQ(imported->byte_size, static_cast<std::int64_t>(first.size()));

  // Each file fills the budget alone, so these two run strictly one after the other.
  auto again = std::async(std::launch::async, [&] { return import_file_as_artifact(registry, a, false); });
  auto other = std::async(std::launch::async, [&] { return import_file_as_artifact(registry, b, false); });
  const auto again_done = again.get();
  const auto other_done = other.get();
  ASSERT_TRUE(again_done && other_done);
  // Importing the first file again ends at the same artifact, even with another import competing
  // for the budget.
  EXPECT_EQ(again_done->id, imported->id);
  EXPECT_EQ(other_done->content_hash, sha256_hex(second));
  EXPECT_EQ(other_done->width, std::optional<std::int64_t>(30));
  // Each import has to give back what it took, otherwise later ones would wait for ever.
  EXPECT_EQ(budget.held(), 0u);
}

TEST_F(ArtifactImportTest, ImportWithArchiveKeepsANewFileAtOnce) {
  const std::string png = testing::png_file(testing::pattern_image(12, 9, 3));
  const Json view = import(write("kept.png", png), true);
  EXPECT_EQ(view["custody"], "ARCHIVED");
  // Reads the object back and compares the bytes, which also catches a damaged copy that a
  // presence check would miss.
  EXPECT_EQ(*read_object(state()->store->root(), sha256_hex(png)), png);
}

TEST_F(ArtifactImportTest, TheAnalysisLimitIsReadFromTheDeclaredDimensions) {
  // One-bit grey keeps the files small; the declared size is what decides.
  const auto grey_png = [](std::uint32_t width, std::uint32_t height) {
    // One bit per pixel, rounded up to whole bytes: 10000 pixels take 1250 bytes a row. The
    // repeated 0xAA compresses well.
    const std::vector<std::uint8_t> rows(std::size_t{(width + 7) / 8} * height, 0xAA);
    return testing::png_file_raw(width, height, 0, 1, false, rows);
  };
  // 10000 x 8001 is 80,010,000 pixels, one row beyond the limit. The import still succeeds with
  // its dimensions recorded; only the decoding is left out.
  const Artifact over = row(import(write("over.png", grey_png(10000, 8001)))["id"]);
  EXPECT_EQ(over.width, 10000);
  EXPECT_EQ(over.height, 8001);
  EXPECT_TRUE(parse_fingerprint(over.fingerprint)->dhash.empty());
  EXPECT_FALSE(thumbnail_cached(over.content_hash, ThumbnailVariant::card));
  // The refusal to decode is not reported as an error, so the log is where it can be seen, once.
  EXPECT_EQ(media_.wait_for_log("declining to decode an image beyond the analysis limit"), 1);

  // 10000 x 8000 is 80,000,000 pixels, which is the limit itself and is still decoded. Together
  // the two cases pin the boundary to a single row.
  const Artifact at = row(import(write("at.png", grey_png(10000, 8000)))["id"]);
  EXPECT_FALSE(parse_fingerprint(at.fingerprint)->dhash.empty());
  EXPECT_EQ(parse_fingerprint(at.fingerprint)->width, 10000u);
  EXPECT_TRUE(thumbnail_cached(at.content_hash, ThumbnailVariant::card));
}

// A file too large to hold is hashed by streaming and described from its first 1 MiB: the report
// is the whole head's, whether the walk stopped in the first piece read (JPEG) or not (PNG).
TEST_F(ArtifactImportTest, AFileTooLargeToHoldIsDescribedFromItsHead) {
  const testing::RawImage picture = testing::pattern_image(300, 200, 3);
  const std::pair<std::string, std::string> cases[] = {{"large.jpg", testing::jpeg_file(picture)},
                                                       {"large.png", testing::png_file(picture)}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string path = write(name, bytes);
    // Just over the most an import reads into memory, so the streaming path is taken.
    const std::uint64_t size = kImportReadLimitBytes + 4096;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk space taken
    std::string head = bytes;
    // Extending the file filled it with zeros, so its head is the picture followed by zeros. The
    // same is built here in memory to compare with.
    head.resize(kContainerHeadBytes, '\0');
    const Artifact artifact = row(import(path)["id"]);
    EXPECT_EQ(artifact.byte_size, static_cast<std::int64_t>(size));
    // The analysis gets the head's bytes but the size of the whole file, so the report has to
    // describe the real length and not that of the head.
    EXPECT_EQ(artifact.container, write_container_report(analyse_container(byte_span(head), size)));
  }
}

TEST_F(ArtifactImportTest, AFolderOrAMissingPathIsRefused) {
  const std::string folder = archive().make_folder("a-folder");
  EXPECT_EQ(import_failure(folder), (Json{{"code", "INVALID"}, {"message", "invalid input: " + folder + " is not a file"}}));
  // Only the code is compared; it separates a path that cannot be read from one that is not a
  // file.
  EXPECT_EQ(import_failure(folder + "/missing.png")["code"], "IO");
  // A NUL would open the real file before it while the artifact recorded the whole text.
  const std::string real = write("real.png", testing::png_file(testing::pattern_image(8, 8, 3)));
  // The length of 5 is given because the literal would otherwise end at its leading NUL, and the
  // plain, valid path would be tested.
  EXPECT_EQ(import_failure(real + std::string("\0.png", 5))["code"], "INVALID");
  // One byte over the limit of 32768, so an off-by-one in the check would let it through.
  const Json too_long = import_failure(std::string(32769, 'a'));
  EXPECT_EQ(too_long["message"], "invalid input: path is too long: 32769 bytes, and the limit is 32768");
  auto db = lock_database(*state()->database);
  auto count = db.prepare("SELECT COUNT(*) FROM artifacts");
  ASSERT_TRUE(count && *count->step());
  // None of the refusals above may leave a row behind, including those that named a real file or
  // folder.
  EXPECT_EQ(count->column_int(0), 0);
}

TEST_F(ArtifactImportTest, ArchivingAFileEditedSinceImportIsAConflictAndLeavesItAnalysed) {
  const std::string path = write("edited.png", testing::png_file(testing::pattern_image(10, 10, 3)));
  const std::string id = import(path)["id"];
  // Another valid image, one pixel wider. What gets it refused is that its bytes are not those
  // measured, not that it is unreadable.
  testing::write_file(path, testing::png_file(testing::pattern_image(11, 10, 3)));
  const Json refused = failure_object(archive().call("archive_artifact", {{"artifactId", id}}));
  EXPECT_EQ(refused, (Json{{"code", "CONFLICT"},
                           {"message",
                            "conflict: edited.png has changed since KELVORAN measured it, so it was not archived. The measurements "
                            "on record describe the earlier image; import it again to keep the version on disk now."}}));
  // The refusal must come before any lasting change: custody stays as it was, and neither the old
  // nor the new bytes enter the store as this artifact's content.
  EXPECT_EQ(row(id).custody, Custody::ANALYSED);
  EXPECT_FALSE(object_file_present(state()->store->root(), row(id).content_hash));
}

// "Keep a copy" after the source was swapped for a FIFO, a link to a device or a longer file:
// the refusal an edited file gets, at once, with nothing held in staging.
TEST_F(ArtifactImportTest, KeepingACopyOfASwappedSourceIsRefusedAtOnce) {
  int n = 0;
  for (const testing::FileSwap swap : testing::every_file_swap()) {
    const std::string name = "swapped-" + std::to_string(n) + ".png";
    // The width grows each round so that every file has its own content. With equal bytes the
    // import would answer the first round's artifact, whose source has been swapped already. The
    // name is built before n is raised, so both use the same number.
    const std::string path = write(name, testing::png_file(testing::pattern_image(10 + n++, 10, 3)));
    const std::string id = import(path)["id"];
    testing::swap_file(path, swap);
    // Opening a FIFO for reading can block until a writer appears, so the call runs under a
    // deadline.
    const Json refused = testing::answer_within(20s, "archive_artifact", [&] {
      return failure_object(archive().call("archive_artifact", {{"artifactId", id}}));
    });
    EXPECT_EQ(refused, (Json{{"code", "CONFLICT"},
                             {"message", "conflict: " + name +
                                             " has changed since KELVORAN measured it, so it was not archived. The "
                                             "measurements on record describe the earlier image; import it again to "
                                             "keep the version on disk now."}}))
        << testing::file_swap_name(swap);
    EXPECT_EQ(row(id).custody, Custody::ANALYSED);
    EXPECT_FALSE(object_file_present(state()->store->root(), row(id).content_hash));
    // A copy that was begun and then refused must not leave its partial file in staging.
    EXPECT_EQ(testing::files_in_folder(state()->store->staging()), 0u);
  }
}

// The subject of a comparison and the thumbnail route read an unarchived artifact's source again.
TEST_F(ArtifactImportTest, ASwappedSourceIsAnsweredAtOnceWhereverItsPixelsAreLookedAt) {
  // Four channels instead of three keep the candidate's content apart from that of each subject
  // below.
  const std::string candidate = import(write("candidate.png", testing::png_file(testing::pattern_image(30, 20, 4))))["id"];
  int n = 0;
  for (const testing::FileSwap swap : testing::every_file_swap()) {
    const std::string name = "looked-at-" + std::to_string(n) + ".png";
    const std::string png = testing::png_file(testing::pattern_image(30 + n++, 20, 3));
    const std::string path = write(name, png);
    const std::string id = import(path)["id"];
    for (ThumbnailVariant variant : {ThumbnailVariant::card, ThumbnailVariant::strip}) {
      // Import has cached these sizes, and a cached thumbnail could be served without touching the
      // source. Removing them forces the route to read the swapped file; the assertion also
      // confirms that they were there.
      ASSERT_TRUE(std::filesystem::remove(*thumbnail_path(state()->thumbnails->folder(), sha256_hex(png), variant)));
    }
    testing::swap_file(path, swap);
    // A grown file is still a regular file that can be read, so it counts as changed. The other
    // swaps leave nothing readable as an image file, so they count as missing.
    const Json expected =
        swap == testing::FileSwap::Grown
            ? Json{{"code", "CONFLICT"},
                   {"message", "conflict: " + name +
                                   " has changed since it was analysed, so the stored measurements no longer describe it"}}
            : Json{{"code", "OBJECT_MISSING"},
                   {"message", "snapshot content is not available locally: " + name +
                                   " is no longer readable, so its pixels cannot be examined again"}};
    const Json compared = testing::answer_within(20s, "compare_artifacts", [&] {
      return failure_object(archive().call("compare_artifacts", {{"subjectId", id}, {"candidateId", candidate}}));
    });
    EXPECT_EQ(compared, expected) << testing::file_swap_name(swap);
    const int status = testing::answer_within(
        20s, "the artifact-thumb route", [&] { return media_.get("kelvoran://localhost/artifact-thumb/card/" + id).status; });
    // The route has just one answer for both kinds of swap: 410, gone.
    EXPECT_EQ(status, 410) << testing::file_swap_name(swap);
  }
}

// A pseudo-file says it holds 0 bytes and yields without end: the one read stops at the import's
// limit, or at its first failing read, as here.
TEST_F(ArtifactImportTest, APseudoFileIsRefusedAtItsFirstFailingRead) {
  // Not every system offers this file or lets the user read it, so the test is skipped there
  // rather than failed.
  if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no pagemap to read here";
  const Json refused = testing::answer_within(120s, "importing /proc/self/pagemap",
                                              [&] { return import_failure("/proc/self/pagemap"); });
  // Error 22 is EINVAL from the read itself. It has to reach the caller as an IO error naming the
  // path, and not pass for an empty file.
  EXPECT_EQ(refused, (Json{{"code", "IO"}, {"message", "i/o error on /proc/self/pagemap: Invalid argument (os error 22)"}}));
}

TEST_F(ArtifactImportTest, ArchivingCopiesTheBytesAndAnArtifactWithoutSourceIsRefused) {
  const std::string png = testing::png_file(testing::pattern_image(10, 10, 3));
  const std::string id = import(write("keep.png", png))["id"];
  EXPECT_TRUE(archive().call_ok("archive_artifact", {{"artifactId", id}}).is_null());
  EXPECT_EQ(row(id).custody, Custody::ARCHIVED);
  EXPECT_EQ(*read_object(state()->store->root(), sha256_hex(png)), png);
  // Archiving again with the object gone copies it back.
  ASSERT_EQ(std::remove(object_path(state()->store->root(), sha256_hex(png))->c_str()), 0);
  // The row already says ARCHIVED, but the command goes by the object as well and copies again
  // from the source, which is still in place.
  EXPECT_TRUE(archive().call_ok("archive_artifact", {{"artifactId", id}}).is_null());
  EXPECT_TRUE(object_file_present(state()->store->root(), sha256_hex(png)));

  // An artifact made from a recorded version has no source path, so there is nothing to copy from.
  // That is INVALID input, unlike the unknown id below, which is not found.
  const std::string snapshot = media_.add_version(testing::png_file(testing::pattern_image(9, 10, 3)), "png");
  const std::string from_snapshot = archive().call_ok("artifact_from_snapshot", {{"snapshotId", snapshot}})["id"];
  EXPECT_EQ(failure_object(archive().call("archive_artifact", {{"artifactId", from_snapshot}})),
            (Json{{"code", "INVALID"}, {"message", "invalid input: this artifact has no source file to copy from; it may already be archived"}}));
  EXPECT_EQ(failure_object(archive().call("archive_artifact", {{"artifactId", "art_none"}}))["message"],
            "artifact art_none not found");
}

TEST_F(ArtifactImportTest, RecordedVersionsBecomeArchivedArtifacts) {
  const std::string png = testing::png_file(testing::pattern_image(24, 16, 3));
  const std::string snapshot = media_.add_version(png, "png");
  const Json view = archive().call_ok("artifact_from_snapshot", {{"snapshotId", snapshot}});
  EXPECT_EQ(view["custody"], "ARCHIVED");
  EXPECT_EQ(view["display_name"], "snapshot " + snapshot);
  EXPECT_EQ(view["snapshot_id"], snapshot);
  EXPECT_TRUE(view["source_path"].is_null());
  EXPECT_EQ(view["width"], 24);
  // The same content again reuses the archived artifact; investigate_snapshot answers it too.
  EXPECT_EQ(archive().call_ok("artifact_from_snapshot", {{"snapshotId", snapshot}})["id"], view["id"]);
  // Three calls, two commands and one id: neither command makes a second artifact for content that
  // has one.
  EXPECT_EQ(archive().call_ok("investigate_snapshot", {{"snapshotId", snapshot}})["id"], view["id"]);

  // The last argument records the version without keeping its content, so the snapshot exists but
  // its bytes do not.
  const std::string released = media_.add_version("never stored", "png", false);
  EXPECT_EQ(failure_object(archive().call("artifact_from_snapshot", {{"snapshotId", released}}))["message"],
            "snapshot content is not available locally: this version was recorded without retaining its content, so "
            "there is nothing to analyse");
  // Same cause and code path for the user, but the closing words name what was asked for:
  // investigating here, analysing above.
  EXPECT_EQ(failure_object(archive().call("investigate_snapshot", {{"snapshotId", released}}))["message"],
            "snapshot content is not available locally: this version was recorded without retaining its content, so "
            "there is nothing to investigate");
  EXPECT_EQ(failure_object(archive().call("artifact_from_snapshot", {{"snapshotId", "snp_none"}}))["message"],
            "snapshot snp_none not found");
  // This content is retained but is not an image. Unlike the import of an outside file, which
  // accepts text as UNRECOGNISED, making an artifact from a snapshot refuses it despite the png
  // extension.
  const std::string text = media_.add_version("plain words", "png");
  EXPECT_EQ(failure_object(archive().call("artifact_from_snapshot", {{"snapshotId", text}}))["code"], "INVALID");
}

TEST_F(ArtifactImportTest, ArtifactForContentStandsForRetainedContentOnly) {
  const std::string png = testing::png_file(testing::pattern_image(14, 14, 3));
  const std::string released_png = testing::png_file(testing::pattern_image(15, 14, 3));
  media_.add_version(released_png, "png", false);
  // The hash belongs to a recorded version whose content was not kept. The answer is a success
  // holding nothing, so callers must tell "no artifact" from an error.
  auto none = artifact_for_content(*state()->artifacts, sha256_hex(released_png));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  const std::string snapshot = media_.add_version(png, "png");
  auto made = artifact_for_content(*state()->artifacts, sha256_hex(png));
  // Two layers are checked: the call succeeded, and it holds an artifact. Only then may the lines
  // below dereference twice.
  ASSERT_TRUE(made && *made);
  EXPECT_EQ((*made)->snapshot_id, snapshot);
  EXPECT_EQ((*made)->custody, Custody::ARCHIVED);
  EXPECT_EQ((*made)->display_name, "snapshot " + snapshot);
}

TEST_F(ArtifactImportTest, ListArtifactsClampsItsLimitAndListsNewestFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    // Widths 8, 9 and 10 give three different contents; equal ones would collapse into a single
    // artifact.
    ids.push_back(import(write("n" + std::to_string(i) + ".png", testing::png_file(testing::pattern_image(8 + i, 8, 3))))["id"]);
  }
  {
    // Two artifacts of one millisecond list in reverse order of insertion.
    auto db = lock_database(*state()->database);
    // Gives all rows the same date, which leaves insertion order as the only thing to sort by. The
    // block ends the database lock before the commands run.
    ASSERT_TRUE(db.execute("UPDATE artifacts SET discovered_at = 77"));
  }
  const Json all = archive().call_ok("list_artifacts");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], ids[2]);
  EXPECT_EQ(all[2]["id"], ids[0]);
  // Zero and negative limits are raised to 1, so a list is never emptied by its limit and a
  // negative number never means "no limit".
  for (int limit : {0, -5, 1}) EXPECT_EQ(archive().call_ok("list_artifacts", {{"limit", limit}}).size(), 1u) << limit;
  EXPECT_EQ(archive().call_ok("list_artifacts", {{"limit", 10000}}).size(), 3u);
  // An explicit null is treated like a missing limit, which means the default of 60 and not an
  // error.
  EXPECT_EQ(archive().call_ok("list_artifacts", {{"limit", nullptr}}).size(), 3u);
  EXPECT_EQ(artifact_list_limit(std::nullopt), 60);
  // The upper end is checked on the function itself, as three artifacts cannot show a cap of 500.
  EXPECT_EQ(artifact_list_limit(10000), 500);
  EXPECT_EQ(artifact_list_limit(-5), 1);
}

TEST_F(ArtifactImportTest, ChoosersAnswerLocalPathsAndNothingWhenCancelled) {
  auto& shell = archive().shell();
  // An empty answer is the user cancelling the chooser.
  shell.queue_answer(std::nullopt);
  EXPECT_TRUE(archive().call_ok("select_image").is_null());
  shell.queue_answer("/home/someone/picture.png");
  EXPECT_EQ(archive().call_ok("select_image"), "/home/someone/picture.png");
  // The chooser can hand back an address that is not a local path; it is dropped and answered like
  // a cancelled choice.
  shell.queue_answer("https://example.invalid/remote.png");
  EXPECT_TRUE(archive().call_ok("select_image").is_null());
  // One entry for each of the three choosers opened so far, including the cancelled one.
  ASSERT_EQ(shell.open_filters().size(), 3u);
  EXPECT_EQ(shell.open_filters()[0].name, "Images");
  EXPECT_EQ(shell.open_filters()[0].extensions,
            (std::vector<std::string>{"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"}));
  EXPECT_EQ(shell.chooser_titles()[0], "Choose an image for KELVORAN to investigate");

  shell.queue_answer(std::nullopt);
  // Cancelling the folder chooser gives an empty list where the image chooser gives null, so its
  // caller can loop over the answer without a special case.
  EXPECT_EQ(archive().call_ok("select_source_folders"), Json::array());
  shell.queue_answer("/srv/pictures");
  EXPECT_EQ(archive().call_ok("select_source_folders"), (Json{"/srv/pictures"}));
  EXPECT_EQ(shell.chooser_titles().back(), "Choose folders for KELVORAN to search");
}

TEST_F(ArtifactImportTest, CancelSurveyRaisesTheFlagAndAnswersAtOnce) {
  // Lowered first, so that the command alone can have raised it. No survey is started here:
  // cancelling must work and answer null even then.
  state()->survey_cancel->store(false);
  EXPECT_TRUE(archive().call_ok("cancel_survey").is_null());
  EXPECT_TRUE(state()->survey_cancel->load());
}

TEST_F(ArtifactImportTest, TheThumbnailRouteRendersWhatWasNotCachedFromProvedBytes) {
  const std::string png = testing::png_file(testing::pattern_image(600, 300, 3));
  const std::string path = write("wide.png", png);
  const std::string id = import(path)["id"];
  // Import does not make the trail size, so this request has to render it from the source file. It
  // is then found in the cache.
  const MediaResponse trail = media_.get("kelvoran://localhost/artifact-thumb/trail/" + id);
  EXPECT_EQ(trail.status, 200);
  EXPECT_TRUE(thumbnail_cached(sha256_hex(png), ThumbnailVariant::trail));
  // Edited since: the route will not show other bytes under this artifact's name.
  ASSERT_TRUE(std::filesystem::remove(*thumbnail_path(state()->thumbnails->folder(), sha256_hex(png), ThumbnailVariant::card)));
  // One pixel wider, so the content no longer has the hash the artifact was recorded under. With
  // its card removed from the cache, the route must go back to this file.
  testing::write_file(path, testing::png_file(testing::pattern_image(601, 300, 3)));
  EXPECT_EQ(media_.get("kelvoran://localhost/artifact-thumb/card/" + id).status, 410);
  // The full-size route reads the same unarchived source and is bound by the same rule.
  EXPECT_EQ(media_.get("kelvoran://localhost/artifact/" + id).status, 410);
}

}  // namespace
}  // namespace kelvoran
