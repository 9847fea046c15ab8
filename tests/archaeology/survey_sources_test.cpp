// The survey of source folders on a started archive: real folders and image files made in the
// test, the survey_sources command and its progress events, cancel_survey.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/survey/examination_pool.hpp"
#include "archaeology/survey/source_survey.hpp"
#include "archaeology/survey/swept_file.hpp"
#include "archaeology/survey/sweep_candidate.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "store/object_store.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "support/started_archive.hpp"
#include "tiff_builder.hpp"

namespace kelvoran::testing {
namespace {

namespace fs = std::filesystem;

struct SurveySources : ::testing::Test {
  StartedArchive archive;

  std::string import(const std::string& bytes, const std::string& name = "subject.png", bool archived = false) {
    const std::string path = archive.make_folder("outside") + "/" + name;
    write_file(path, bytes);
    return archive.call_ok("import_artifact", {{"path", path}, {"archive", archived}})["id"].get<std::string>();
  }
  Json survey(const std::string& artifact_id, const std::vector<std::string>& roots) {
    return archive.call_ok("survey_sources", {{"artifactId", artifact_id}, {"roots", roots}});
  }
  std::string refusal(const Json& args) { return failure_object(archive.call("survey_sources", args))["message"]; }
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (const auto& event : archive.shell().events()) {
      if (event.name == "kelvoran://survey-progress") out.push_back(Json::parse(event.payload));
    }
    return out;
  }
  // The engine's sweep itself, for tests that choose its threads or act on its progress.
  Result<SurveyReport> sweep(const std::string& artifact_id, const std::vector<std::string>& roots,
                             const SurveyProgressSender& progress = {}, SurveyOptions options = {}) {
    return sweep_sources(*archive.state()->artifacts, artifact_id, roots, *archive.state()->survey_cancel, progress,
                         options);
  }
};

DecodedImage decoded(const std::string& bytes) {
  auto image = decode_image(byte_span(bytes));
  EXPECT_TRUE(image);
  return image ? *image : DecodedImage{};
}

std::string encoded_png(const DecodedImage& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

RawImage raw_of(const DecodedImage& image) {
  return RawImage{image.width, image.height, image.channels(), image.samples8};
}

void make_sized_file(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk space taken
  ::close(fd);
}

void make_empty_files(const std::string& folder, int count, int first = 0) {
  fs::create_directories(folder);
  for (int i = first; i < first + count; ++i) {
    const std::string path = folder + "/f" + std::to_string(i) + ".png";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
}

std::string names_of(const Json& findings) {
  std::string out;
  for (const Json& f : findings)
    out += f["candidate"]["display_name"].get<std::string>() + ":" + f["relation"].dump() + " ";
  return out;
}

// The report without the one figure that is a time.
Json timeless(Json report) {
  report["sweep"].erase("elapsed_ms");
  return report;
}

// A stored conclusion for the pair, so that the survey's comparison is answered without a cascade.
TransformReport concluded(Grade grade, double mean_difference) {
  TransformReport r;
  r.relation = Relation::REENCODED_FROM;
  r.grade = grade;
  r.summary = "stored for the test";
  r.cascade = {{"RAW", "raw", mean_difference, 1.0, true}};
  r.analysis_version = 1;
  return r;
}

// Every image below the folder made an artifact with a stored conclusion against the subject, so
// that a survey's analysis of them costs no cascade.
void conclude_all(StartedArchive& archive, const std::string& subject_id, const std::string& folder) {
  Artifact subject;
  {
    auto db = lock_database(*archive.state()->database);
    subject = *load_artifact(db, subject_id);
  }
  double distance = 1;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".png" || entry.file_size() == 0) continue;
    auto candidate = import_file_as_artifact(*archive.state()->artifacts, entry.path().string(), false);
    ASSERT_TRUE(candidate);
    if (candidate->id == subject.id) continue;
    ASSERT_TRUE(
        store_relation(*archive.state()->database, subject, *candidate, concluded(Grade::INFERRED, distance++)));
  }
}

TEST_F(SurveySources, ATreeOfCopiesIsSweptWithEveryFileAccountedFor) {
  const std::string original = png_file(scene_image(160, 120, 3));
  const std::string subject = import(original);
  const DecodedImage pixels = decoded(original);
  const std::string root = archive.make_folder("sources");
  write_file(root + "/resized.png", encoded_png(resize_triangle(pixels, 80, 60)));
  write_file(root + "/deeper/cropped.png", encoded_png(crop_image(pixels, 20, 15, 120, 90)));
  write_file(root + "/deeper/reencoded.jpg", jpeg_file(raw_of(pixels), 85));
  write_file(root + "/unrelated.png", png_file(scene_image(100, 100, 99)));
  write_file(root + "/empty.png", "");
  write_file(root + "/CAPITALS.PNG", encoded_png(resize_triangle(pixels, 100, 75)));
  write_file(root + "/notes.txt", "not an image");
  write_file(root + "/no_extension", encoded_png(resize_triangle(pixels, 120, 90)));
  write_file(root + "/deeper/copy.png", original);
  // Links below a root are never followed: not a file to count, not a folder to enter.
  fs::create_symlink(root + "/resized.png", root + "/link-to-image.png");
  fs::create_directory_symlink(root, root + "/deeper/loop");

  archive.call_ok("cancel_survey");  // before the survey: the survey lowers it as it starts
  const Json report = survey(subject, {root});
  const Json& sweep = report["sweep"];
  EXPECT_EQ(report["subject"]["id"], subject);
  EXPECT_EQ(sweep["roots"], Json::array({root}));
  EXPECT_EQ(sweep["files_seen"], 9);
  EXPECT_EQ(sweep["files_opened"], 7) << "all but the empty file and the text";
  EXPECT_EQ(sweep["files_fingerprinted"], 6) << "the subject's copy is not fingerprinted";
  EXPECT_EQ(sweep["skipped_by_extension"], 1);
  EXPECT_EQ(sweep["skipped_too_large"], 0);
  EXPECT_EQ(sweep["skipped_unreadable"], 0);
  EXPECT_EQ(sweep["skipped_undecodable"], 0);
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink() && entry.path().extension() != ".txt")
      bytes += entry.file_size();
  }
  EXPECT_EQ(sweep["bytes_read"], bytes);
  // The unrelated picture shares enough colour to be worth a look; the comparison then finds no
  // relation, so it is counted here and gives no finding.
  EXPECT_EQ(sweep["passed_prefilter"], 7);
  EXPECT_EQ(sweep["truncated"], false);
  EXPECT_EQ(sweep["truncation_reason"], nullptr);
  EXPECT_EQ(sweep["cancelled"], false);
  EXPECT_TRUE(sweep["elapsed_ms"].is_number_unsigned());

  // The copy of the subject's own bytes is the subject itself, so it gives no finding.
  const Json& findings = report["findings"];
  ASSERT_EQ(findings.size(), 5u) << names_of(findings);
  std::map<std::string, Json> by_name;
  for (const Json& f : findings) by_name[f["candidate"]["display_name"]] = f;
  EXPECT_EQ(by_name["resized.png"]["relation"], "RESIZED_FROM") << names_of(findings);
  EXPECT_TRUE(by_name["cropped.png"]["relation"] == "CROPPED_FROM" ||
              by_name["cropped.png"]["relation"] == "PARTIAL_MATCH")
      << names_of(findings);
  EXPECT_EQ(by_name["reencoded.jpg"]["relation"], "REENCODED_FROM") << names_of(findings);
  EXPECT_EQ(by_name["CAPITALS.PNG"]["relation"], "RESIZED_FROM") << names_of(findings);
  EXPECT_EQ(by_name["no_extension"]["relation"], "RESIZED_FROM") << names_of(findings);
  for (const Json& f : findings) {
    EXPECT_EQ(f["relation_label"], f["relation"]);
    EXPECT_EQ(f["grade"], f["report"]["grade"]);
    EXPECT_EQ(f["summary"], f["report"]["summary"]);
    EXPECT_TRUE(f["relation_id"].is_string());
    EXPECT_EQ(f["candidate"]["custody"], "ANALYSED") << "nothing found is archived";
    EXPECT_EQ(f["candidate"]["source_path"].get<std::string>().rfind(root, 0), 0u);
    EXPECT_TRUE(f["prefilter_reason"].is_string());
  }
  const std::vector<std::string> grades = {"FACT", "TEMPORAL", "INFERRED", "POSSIBLE", "UNKNOWN"};
  const auto ordinal = [&](const Json& f) {
    return std::find(grades.begin(), grades.end(), f["grade"]) - grades.begin();
  };
  for (std::size_t i = 1; i < findings.size(); ++i) EXPECT_LE(ordinal(findings[i - 1]), ordinal(findings[i]));
  EXPECT_EQ(report["results_note"], nullptr);
  EXPECT_EQ(report["analysis_version"], 1);

  // Keys in the order the page reads them.
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"subject", "findings", "sweep", "results_note", "analysis_version"}));
  keys.clear();
  for (auto it = sweep.begin(); it != sweep.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"roots", "files_seen", "files_opened", "files_fingerprinted",
                                            "skipped_by_extension", "skipped_too_large", "skipped_unreadable",
                                            "skipped_undecodable", "bytes_read", "passed_prefilter", "truncated",
                                            "truncation_reason", "cancelled", "elapsed_ms"}));
  keys.clear();
  for (auto it = findings[0].begin(); it != findings[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"candidate", "relation_id", "relation", "relation_label", "grade",
                                            "summary", "report", "prefilter_reason"}));

  // The walk closes with one ANALYSING event, then one before each candidate it takes up.
  const std::vector<Json> events = progress_events();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].dump(), R"({"phase":"ANALYSING","files_seen":9,"files_fingerprinted":6,"candidates":7,)"
                              R"("bytes_read":)" + std::to_string(bytes) + R"(,"current":null})");
  EXPECT_EQ(events[1]["current"], "copy.png") << "the identical file is taken up first";
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i]["candidates"], i - 1);
}


TEST_F(SurveySources, SizesAreTestedBeforeAFileIsOpened) {
  const std::string subject = import(png_file(scene_image(64, 48, 5)));
  const std::string root = archive.make_folder("large");
  make_sized_file(root + "/exactly.png", 536870912);
  make_sized_file(root + "/one-more.png", 536870913);
  const Json sweep = survey(subject, {root})["sweep"];
  EXPECT_EQ(sweep["files_seen"], 2);
  EXPECT_EQ(sweep["files_opened"], 1);
  EXPECT_EQ(sweep["skipped_too_large"], 1);
  EXPECT_EQ(sweep["bytes_read"], 536870912) << "the file at the limit is read whole";
  EXPECT_EQ(sweep["skipped_undecodable"], 1) << "its zeros are no image";
  EXPECT_EQ(sweep["files_fingerprinted"], 0);
}

TEST_F(SurveySources, ImagesAboveThePixelLimitAndFormatsTheCodecDoesNotDecodeAreUndecodable) {
  const std::string subject = import(png_file(scene_image(64, 48, 4)));
  const std::string root = archive.make_folder("undecodable");
  // 10,000 x 10,000 one-bit grey: a small file whose pixels would be 100,000,000.
  const std::vector<std::uint8_t> rows(std::size_t{10000} * (1 + 1250), 0);
  write_file(root + "/huge.png", png_file_raw(10000, 10000, 0, 1, false, rows));
  TiffBuilder tiff;
  tiff.set_first_directory(tiff.add_directory({tiff.short_value(256, 16), tiff.short_value(257, 16)}));
  write_file(root + "/scan.tif", tiff.bytes());
  write_file(root + "/small.png", png_file(scene_image(64, 48, 40)));
  const Json sweep = survey(subject, {root})["sweep"];
  EXPECT_EQ(sweep["files_opened"], 3);
  EXPECT_EQ(sweep["skipped_undecodable"], 2);
  EXPECT_EQ(sweep["files_fingerprinted"], 1);
  // The import's analysis-limit line is not the survey's: the huge file is skipped without it.
  archive.flush_log();
  int lines = 0;
  for (const auto& entry : fs::directory_iterator(archive.state()->paths.logs)) {
    const std::string text = read_file(entry.path().string());
    for (auto at = text.find("beyond the analysis limit"); at != std::string::npos;
         at = text.find("beyond the analysis limit", at + 1)) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 0);
}

TEST_F(SurveySources, TheArchiveIsNeverWalkedIntoWhateverPathNamesIt) {
  const std::string png = png_file(scene_image(64, 48, 6));
  const std::string subject = import(png, "kept.png", true);  // its bytes are in the object store now
  const std::string objects = archive.data_dir() + "/objects";
  ASSERT_FALSE(fs::is_empty(objects));
  const std::string links = archive.make_folder("links");
  fs::create_directory_symlink(objects, links + "/store");
  fs::create_directory_symlink(archive.data_dir(), links + "/archive");
  const std::string around = fs::path(archive.data_dir()).parent_path().string();  // holds the archive and scratch
  std::uint64_t outside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(around + "/scratch")) {
    if (entry.is_regular_file() && !entry.is_symlink()) ++outside;
  }

  const Json sweep = survey(subject, {links + "/store", links + "/archive", objects,
                                      archive.data_dir() + "/../" + fs::path(archive.data_dir()).filename().string(),
                                      around})["sweep"];
  EXPECT_EQ(sweep["files_seen"], outside) << "only the scratch files, none of the archive's";
  EXPECT_EQ(sweep["skipped_unreadable"], 0);

  // The same folder given twice is walked twice.
  const Json twice = survey(subject, {around + "/scratch", around + "/scratch"})["sweep"];
  EXPECT_EQ(twice["files_seen"], 2 * outside);
}

TEST_F(SurveySources, ABindMountLoopEndsTheWalkOnceAroundTheLoop) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  const std::string root = archive.make_folder("bound");
  write_file(root + "/a.png", "a");
  write_file(root + "/inner/b.png", "b");
  fs::create_directories(root + "/inner/loop");
  // Inside its own namespace the folder becomes its own grandchild: root/inner/loop is root.
  const std::string command = "unshare -rm sh -c 'mount --bind \"" + root + "\" \"" + root +
                              "/inner/loop\" && exec timeout 60 " KELVORAN_SURVEY_WALK_PROBE " \"" + root + "\"'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(line), "files 2 errors 0\n");
}

// A bind mount can put any folder of the archive inside a swept folder under another name; each
// is known by what it is and passed over, as the archive folder itself is.
TEST_F(SurveySources, NoFolderOfTheArchiveIsWalkedThroughABindMount) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no user and mount namespaces here";
  import(png_file(scene_image(64, 48, 8)), "kept.png", true);  // an object, and its thumbnails
  const ArchivePaths& paths = archive.state()->paths;
  ASSERT_FALSE(fs::is_empty(paths.objects));
  ASSERT_FALSE(fs::is_empty(paths.thumbnails));
  const std::string root = archive.make_folder("mounted");
  write_file(root + "/own.png", "own");
  std::string mounts;
  for (const std::string& folder : paths.folders()) {
    const std::string inside = root + "/" + fs::path(folder).filename().string() + "-bound";
    fs::create_directories(inside);
    mounts += "mount --bind \"" + folder + "\" \"" + inside + "\" && ";
  }
  const std::string command = "unshare -rm sh -c '" + mounts + "exec timeout 60 " KELVORAN_SURVEY_WALK_PROBE " \"" +
                              root + "\" \"" + paths.data_dir + "\"'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  ASSERT_TRUE(read);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::string(line), "files 1 errors 0\n") << "only the root's own file";
}

// A swept file swapped after the walk saw it is unreadable: a FIFO is not waited for, a link is
// not followed, and a file of another size than the walk saw is not read past one byte more.
TEST_F(SurveySources, ASweptFileSwappedAfterTheWalkSawItIsUnreadable) {
  const std::string subject_id = import(png_file(scene_image(64, 48, 9)));
  Artifact subject;
  {
    auto db = lock_database(*archive.state()->database);
    subject = *load_artifact(db, subject_id);
  }
  const Fingerprint fingerprint = *parse_fingerprint(subject.fingerprint);
  const SweepSubject context{*archive.state()->database, fingerprint, subject.content_hash, nullptr, no_cancel()};
  const std::string folder = archive.make_folder("swapped-sweep");
  for (const FileSwap swap : every_file_swap()) {
    const std::string path = folder + "/" + std::to_string(static_cast<int>(swap)) + ".png";
    const std::string bytes = png_file(scene_image(64, 48, 10));
    write_file(path, bytes);
    swap_file(path, swap);
    const SweptFile swept = answer_within(std::chrono::seconds(20), "examining a swept file",
                                          [&] { return examine_swept_file(context, path, bytes.size()); });
    EXPECT_EQ(swept.outcome, SweptFile::Outcome::Unreadable) << file_swap_name(swap);
    EXPECT_EQ(swept.bytes_hashed, 0u) << file_swap_name(swap);
  }
}

// The subject's own source is read again to compare it with each candidate; swapped, the
// comparisons fail and drop their candidates, and the survey still answers.
TEST_F(SurveySources, ASurveyOfASubjectWhoseSourceWasSwappedAnswersWithoutFindings) {
  std::vector<std::optional<FileSwap>> cases = {std::nullopt};
  for (const FileSwap swap : every_file_swap()) cases.push_back(swap);
  int n = 0;
  for (const std::optional<FileSwap>& swap : cases) {
    const std::string png = png_file(scene_image(64, 48, 11 + n));
    const std::string root = archive.make_folder("beside-swapped-" + std::to_string(n));
    write_file(root + "/trailing.png", png + "trailing bytes");  // its very pixels, in other bytes
    const std::string name = "swapped-subject-" + std::to_string(n++) + ".png";
    const std::string subject_id = import(png, name);
    if (swap) swap_file(archive.scratch("outside/" + name), *swap);
    const Json report = answer_within(std::chrono::seconds(20), "survey_sources", [&] { return survey(subject_id, {root}); });
    const char* what = swap ? file_swap_name(*swap) : "the source as imported";
    EXPECT_EQ(report["sweep"]["passed_prefilter"], 1) << what;
    EXPECT_EQ(report["findings"].size(), swap ? 0u : 1u) << what;
  }
}

TEST_F(SurveySources, AFolderThatCannotBeListedIsCountedAndTheWalkGoesOn) {
  const std::string root = archive.make_folder("walls");
  write_file(root + "/open/a.png", "a");
  write_file(root + "/closed/b.png", "b");
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0), 0);
  // Root reads every folder, so the walk runs as nobody, who must be able to reach the root.
  std::string command = KELVORAN_SURVEY_WALK_PROBE " \"" + root + "\"";
  if (::geteuid() == 0) {
    // Only the test's own folders, from its temporary folder down, are opened to others.
    const fs::path temp = fs::path(archive.data_dir()).parent_path();
    for (fs::path p = root;; p = p.parent_path()) {
      fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
      if (p == temp || p == p.root_path()) break;
    }
    command = "setpriv --reuid 65534 --regid 65534 --clear-groups " + command;
  }
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  EXPECT_EQ(::pclose(pipe), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(line), "files 1 errors 1\n");

  // A root gone by the time the survey reaches it is one walk error too.
  const std::string subject = import(png_file(scene_image(64, 48, 9)));
  auto report = sweep(subject, {root + "/gone", root + "/open"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sweep.skipped_unreadable, 1u);
  EXPECT_EQ(report->sweep.files_seen, 1u);
}

TEST_F(SurveySources, TheWalkStopsAtTheFileLimitWithItsNote) {
  const std::string subject = import(png_file(scene_image(64, 48, 7)));
  const std::string root = archive.scratch("many");
  make_empty_files(root, 20000);
  const Json full = survey(subject, {root})["sweep"];
  EXPECT_EQ(full["files_seen"], 20000);
  EXPECT_EQ(full["truncated"], false);
  EXPECT_EQ(full["truncation_reason"], nullptr);
  std::vector<std::uint64_t> at;
  for (const Json& event : progress_events()) {
    if (event["phase"] == "SWEEPING") at.push_back(event["files_seen"]);
  }
  ASSERT_EQ(at.size(), 312u) << "every 64th file";
  EXPECT_EQ(at.front(), 64u);
  EXPECT_EQ(at.back(), 19968u);

  make_empty_files(root, 1, 20000);
  const Json cut = survey(subject, {root, archive.make_folder("never-reached")})["sweep"];
  EXPECT_EQ(cut["files_seen"], 20001);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(cut["truncation_reason"],
            "The sweep stopped after looking at 20000 files. There may be more in these folders that were never "
            "examined.");
}

// A tree whose images are read on the pool, among more files than one progress interval.
std::string make_mixed_tree(StartedArchive& archive, const std::string& original) {
  const std::string root = archive.make_folder("mixed");
  const DecodedImage pixels = decoded(original);
  make_empty_files(root + "/empty", 70);
  for (std::uint32_t i = 0; i < 8; ++i) {
    write_file(root + "/copies/copy-" + std::to_string(i) + ".png",
               encoded_png(resize_triangle(pixels, 96 - 6 * i, 72 - 4 * i)));
  }
  for (std::uint32_t i = 0; i < 6; ++i) {
    write_file(root + "/other/other-" + std::to_string(i) + ".png", png_file(scene_image(48, 48, 50 + i)));
  }
  write_file(root + "/other/broken.png", "\x89PNG\r\n\x1a\nthis is no image");
  write_file(root + "/copies/copy.png", original);
  return root;
}

TEST_F(SurveySources, FilesExaminedOnManyThreadsGiveOneThreadsReport) {
  const std::string original = png_file(scene_image(96, 72, 11));
  const std::string subject = import(original);
  const std::string root = make_mixed_tree(archive, original);
  conclude_all(archive, subject, root);  // the walk is the point here, not the cascades
  const std::vector<std::string> roots = {root, root + "/copies"};
  // The report, and the candidates in the order the analysis took them up.
  const auto run = [&](std::size_t workers, std::uint64_t budget) {
    std::vector<std::string> order;
    std::uint64_t sweeping = 0;
    SurveyOptions options;
    options.workers = workers;
    options.byte_budget = budget;
    auto report = sweep(subject, roots, [&](const SurveyProgress& p) {
      if (p.current && p.phase == "ANALYSING") order.push_back(*p.current);
      if (p.phase == "SWEEPING") ++sweeping;
    }, options);
    EXPECT_TRUE(report);
    Json json = report ? timeless(Json::parse(serialize_survey_report(*report))) : Json();
    json["order"] = order;
    json["sweeping_events"] = sweeping;
    return json;
  };
  const Json fresh = run(6, std::uint64_t{1} << 30);  // measured on the pool, cached
  const Json alone = run(1, std::uint64_t{1} << 30);  // from the cache, on the survey's thread
  const Json narrow = run(6, 1);                      // one file in hand at a time, still in order
  EXPECT_EQ(fresh, alone);
  EXPECT_EQ(narrow, alone);
  EXPECT_EQ(alone["sweep"]["files_seen"], 86 + 9);
  EXPECT_EQ(alone["sweep"]["skipped_undecodable"], 1);
  EXPECT_EQ(alone["sweeping_events"], 1);
  ASSERT_GE(alone["order"].size(), 10u);
  EXPECT_EQ(alone["order"][0], "copy.png");
  EXPECT_EQ(alone["order"][1], "copy.png") << "the identical copy met twice, both first";
  EXPECT_FALSE(alone["findings"].empty());
}

// The report with what differs between two archives taken out: record ids, times, and the
// folders each archive made (spelled "<folder>").
Json comparable(Json value, const std::string& folder) {
  static const std::set<std::string> kDropped = {"id", "relation_id", "artifact_id", "elapsed_ms", "discovered_at",
                                                  "analysed_at", "preview_url", "full_url"};
  if (value.is_object()) {
    Json out = Json::object();
    for (auto& [key, member] : value.items()) {
      if (!kDropped.contains(key)) out[key] = comparable(member, folder);
    }
    return out;
  }
  if (value.is_array()) {
    for (auto& member : value) member = comparable(member, folder);
    return value;
  }
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
      text.replace(at, folder.size(), "<folder>");
    }
    return text;
  }
  return value;
}

// A survey of the mixed tree, measured fresh on 32 workers, by an archive whose decodes share a
// budget of `decode_budget` bytes: the report and the order the analysis took candidates in.
Json survey_with_decode_budget(std::uint64_t decode_budget) {
  EngineSettings settings = test_engine_settings();
  settings.decode_memory_bytes = decode_budget;
  StartedArchive archive(settings);
  const std::string original = png_file(scene_image(96, 72, 11));
  const std::string subject_path = archive.make_folder("outside") + "/subject.png";
  write_file(subject_path, original);
  const std::string subject =
      archive.call_ok("import_artifact", {{"path", subject_path}, {"archive", false}})["id"].get<std::string>();
  const std::string root = make_mixed_tree(archive, original);
  EXPECT_EQ(archive.state()->decode_budget->capacity(), decode_budget);
  std::vector<std::string> order;
  SurveyOptions options;
  options.workers = 32;
  auto report = sweep_sources(*archive.state()->artifacts, subject, {root, root + "/copies"},
                              *archive.state()->survey_cancel, [&](const SurveyProgress& p) {
                                if (p.current && p.phase == "ANALYSING") order.push_back(*p.current);
                              }, options);
  EXPECT_TRUE(report);
  Json json = report ? Json::parse(serialize_survey_report(*report)) : Json();
  json["order"] = order;
  return comparable(json, archive.scratch(""));
}

TEST(SurveyDecodeBudget, FindingsAndTheirOrderAreTheSameWhateverRoomDecodesHave) {
  const Json one_at_a_time = survey_with_decode_budget(1);
  const Json roomy = survey_with_decode_budget(std::uint64_t{4} << 30);
  EXPECT_EQ(one_at_a_time, roomy);
  EXPECT_FALSE(roomy["findings"].empty());
  EXPECT_GE(roomy["order"].size(), 10u);
}

TEST_F(SurveySources, TheSweepsDecodesWaitForRoomInTheProgramsSharedBudget) {
  const std::string original = png_file(scene_image(96, 72, 11));
  const std::string subject = import(original);
  const std::string root = make_mixed_tree(archive, original);
  conclude_all(archive, subject, root);
  // Measured in another archive's cache only: this one has no fingerprints of the swept files.
  {
    auto db = lock_database(*archive.state()->database);
    ASSERT_TRUE(db.execute("DELETE FROM analysis_cache WHERE family = 'FINGERPRINT'"));
  }
  ByteBudget& budget = *archive.state()->decode_budget;
  ASSERT_EQ(&archive.state()->artifacts->decode_budget(), &budget);
  ASSERT_EQ(&archive.state()->memory_index->decode_budget(), &budget);
  ByteBudget::Hold everything = budget.acquire(budget.capacity());  // a decode elsewhere in the program
  SurveyOptions options;
  options.workers = 8;
  auto survey = std::async(std::launch::async, [&] { return sweep(subject, {root}, {}, options); });
  for (int i = 0; i < 5000 && budget.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(budget.waiting(), 1u);
  EXPECT_EQ(survey.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  everything.release();
  auto report = survey.get();
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.waiting(), 0u);
}

// Every event of a survey as the page receives it.
Json progress_json(const SurveyProgress& p) { return Json::parse(serialize_survey_progress(p)); }

TEST_F(SurveySources, SweepProgressOnManyThreadsCarriesOneThreadsCountsAtEachFile) {
  const std::string original = png_file(scene_image(64, 48, 21));
  const DecodedImage pixels = decoded(original);
  const std::string subject = import(original);
  const std::string root = archive.make_folder("many");
  // 200 small files: copies and scenes, which all resemble the subject enough to pass the first
  // pass, and broken ones, which are read but not fingerprinted.
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::string name = fmt::format("{}/f{:03}.png", root, i);
    if (i % 7 == 3) {
      write_file(name, "\x89PNG\r\n\x1a\nbroken " + std::to_string(i));
    } else if (i % 5 == 0) {
      write_file(name, encoded_png(resize_triangle(pixels, 60 - i % 20, 45 - i % 15)));
    } else {
      write_file(name, png_file(scene_image(40 + i % 9, 40, 100 + i)));
    }
  }
  // What one thread has counted when it meets the 64th file: the 63 files the walk met before it,
  // in the order the folder lists them.
  std::uint64_t decodable = 0;
  std::uint64_t bytes = 0;
  std::uint64_t listed = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (++listed == 64) break;
    bytes += entry.file_size();
    if (entry.file_size() > 40) ++decodable;
  }
  const auto run = [&](std::size_t workers) {
    std::vector<Json> events;
    SurveyOptions options;
    options.workers = workers;
    // The analysis of candidates is not what this is about.
    auto report = sweep(subject, {root}, [&](const SurveyProgress& p) {
      events.push_back(progress_json(p));
      if (p.phase != "SWEEPING") archive.state()->survey_cancel->store(true);
    }, options);
    EXPECT_TRUE(report);
    return events;
  };
  const std::vector<Json> pooled = run(8);  // measured on the pool while the walk runs ahead
  const std::vector<Json> alone = run(1);
  ASSERT_EQ(alone.size(), 4u) << "three SWEEPING events, then the walk's close";
  EXPECT_EQ(alone[0]["files_seen"], 64);
  EXPECT_EQ(alone[0]["files_fingerprinted"], decodable) << "the files before the 64th, all of them";
  EXPECT_EQ(alone[0]["candidates"], decodable);
  EXPECT_EQ(alone[0]["bytes_read"], bytes);
  EXPECT_EQ(alone[3]["phase"], "ANALYSING");
  EXPECT_EQ(pooled, alone);
}

TEST_F(SurveySources, ACancelDuringTheWalkAnswersWithNoFindingsAfterACancelledEvent) {
  const std::string original = png_file(scene_image(240, 180, 12));
  const std::string subject = import(original);
  const std::string root = make_mixed_tree(archive, original);
  std::atomic<bool>& cancel = *archive.state()->survey_cancel;
  // One thread stops at the next entry after the event; on the pool the event of the 64th file
  // waits for the files before it while the walk goes on, so the cancel lands somewhere later.
  for (const std::size_t workers : {std::size_t{1}, std::size_t{6}}) {
    std::vector<SurveyProgress> seen;
    const SurveyProgressSender progress = [&](const SurveyProgress& p) {
      seen.push_back(p);
      if (p.phase == "SWEEPING") cancel.store(true);  // as cancel_survey does, from the page
    };
    SurveyOptions options;
    options.workers = workers;
    auto report = sweep(subject, {root}, progress, options);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->sweep.cancelled) << workers;
    EXPECT_TRUE(report->findings.empty()) << workers;
    if (workers == 1) {
      EXPECT_EQ(report->sweep.files_seen, 64u);
    } else {
      EXPECT_GE(report->sweep.files_seen, 64u);
      EXPECT_LE(report->sweep.files_seen, 86u) << "the whole tree";
    }
    ASSERT_GE(seen.size(), 2u) << workers;
    EXPECT_EQ(seen.front().files_seen, 64u) << workers;
    EXPECT_EQ(seen.back().phase, "CANCELLED") << "and no event after it";
    EXPECT_EQ(seen.size(), 2u) << workers;
    EXPECT_EQ(seen.back().files_seen, report->sweep.files_seen) << workers;
  }
}

TEST_F(SurveySources, ACancelDuringTheAnalysisKeepsTheFindingsMadeSoFar) {
  const std::string original = png_file(scene_image(240, 180, 13));
  const DecodedImage pixels = decoded(original);
  const std::string subject = import(original);
  const std::string root = archive.make_folder("two");
  write_file(root + "/a.png", encoded_png(resize_triangle(pixels, 160, 120)));
  write_file(root + "/b.png", encoded_png(resize_triangle(pixels, 120, 90)));
  std::atomic<bool>& cancel = *archive.state()->survey_cancel;
  std::vector<SurveyProgress> seen;
  const SurveyProgressSender progress = [&](const SurveyProgress& p) {
    seen.push_back(p);
    // While the second candidate is taken up: the first one's finding is made, and the one in
    // hand is dropped with the rest.
    if (p.current && p.candidates == 1) cancel.store(true);
  };
  auto report = sweep(subject, {root}, progress);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->sweep.cancelled);
  EXPECT_EQ(report->findings.size(), 1u);
  ASSERT_EQ(seen.size(), 3u) << "the walk's close and the two candidates, nothing after";
  EXPECT_EQ(seen[0].phase, "ANALYSING");
  EXPECT_EQ(seen[1].candidates, 0u);
  EXPECT_EQ(seen[2].candidates, 1u);
}

// Looks at the survey cancel flag inside examinations and comparisons, counted; the flag is
// raised from the look numbered `raise_at`, counting only once `armed` (0: never).
struct CountedLooks {
  std::atomic<bool>& flag;
  std::atomic<int> looks{0};
  std::atomic<int> raised_at{0};
  std::atomic<bool> armed{true};
  int raise_at = 0;
  CancelWatch::Look look() {
    return [this] {
      if (!armed.load()) return;
      const int n = looks.fetch_add(1) + 1;
      if (n == raise_at) {
        raised_at.store(n);
        flag.store(true);  // as cancel_survey does, from the page
      }
    };
  }
  int looks_after_raise() const { return looks.load() - raised_at.load(); }
};

TEST_F(SurveySources, ACancelDuringLargeReadsEndsThemWithinAPiece) {
  const std::string subject = import(png_file(scene_image(240, 180, 21)));
  const std::string root = archive.make_folder("large");
  // Really read, piece by piece: 48 MiB each, nothing of them examined before the cancel.
  for (int i = 0; i < 6; ++i) make_sized_file(root + "/large-" + std::to_string(i) + ".png", 48 << 20);
  for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
    SCOPED_TRACE(workers);
    CountedLooks counted{*archive.state()->survey_cancel};
    counted.raise_at = 20;  // well inside the first file's read on any thread
    std::vector<SurveyProgress> seen;
    SurveyOptions options;
    options.workers = workers;
    options.on_cancel_look = counted.look();
    auto report = sweep(subject, {root}, [&](const SurveyProgress& p) { seen.push_back(p); }, options);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->sweep.cancelled);
    EXPECT_TRUE(report->findings.empty());
    // Every read in hand looks once more, sees the cancel and ends, and a file a worker takes up
    // before the survey drops the rest looks before its buffer is made: no further MiB is read.
    EXPECT_LE(counted.looks_after_raise(), workers == 1 ? 0 : 2 * static_cast<int>(workers));
    // The walk is answered as stopped before the first file the cancel cut short.
    EXPECT_EQ(report->sweep.bytes_read, 0u);
    EXPECT_EQ(report->sweep.files_opened, 0u);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].phase, "CANCELLED");
  }
}

TEST_F(SurveySources, ACancelDuringACandidatesImportOrComparisonDropsItAndStoresNothingForIt) {
  const std::string original = png_file(scene_image(320, 240, 22));
  const DecodedImage pixels = decoded(original);
  const std::string subject = import(original);
  const std::string root = archive.make_folder("two");
  write_file(root + "/a.png", encoded_png(resize_triangle(pixels, 240, 180)));
  write_file(root + "/b.png", encoded_png(resize_triangle(pixels, 160, 120)));
  // Counted from the second candidate's turn: its import's read, then (past reading and
  // decoding the pair) inside the cascade.
  for (const int raise_at : {2, 20}) {
    SCOPED_TRACE(raise_at);
    CountedLooks counted{*archive.state()->survey_cancel};
    counted.armed = false;
    counted.raise_at = raise_at;
    std::vector<SurveyProgress> seen;
    const SurveyProgressSender progress = [&](const SurveyProgress& p) {
      seen.push_back(p);
      if (p.current && p.candidates == 1) counted.armed = true;  // the second candidate is taken up
    };
    SurveyOptions options;
    options.on_cancel_look = counted.look();
    auto report = sweep(subject, {root}, progress, options);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->sweep.cancelled);
    ASSERT_EQ(report->findings.size(), 1u) << "the first candidate's, made before the cancel";
    EXPECT_LE(counted.looks_after_raise(), 12) << "no further piece, stage or alignment level begun";
    ASSERT_EQ(seen.size(), 3u) << "the walk's close and the two candidates, nothing after";
    // The cut comparison left no relation: only the first candidate's artifact has one.
    auto db = lock_database(*archive.state()->database);
    const std::string first = report->findings[0].candidate.id;
    auto listed = list_recent_artifacts(db, 100);
    ASSERT_TRUE(listed);
    int related = 0;
    for (const Artifact& a : *listed) {
      if (a.id == subject) continue;
      auto stored = find_stored_relation(db, subject, a.id);
      ASSERT_TRUE(stored);
      if (*stored) {
        ++related;
        EXPECT_EQ(a.id, first);
      }
    }
    EXPECT_EQ(related, 1);
  }
}

TEST_F(SurveySources, ArgumentsAreRefusedInTheirOrderBeforeAnyWalk) {
  const std::string subject = import(png_file(scene_image(64, 48, 8)));
  const std::string folder = archive.make_folder("ok");
  const std::string file = folder + "/a.png";
  write_file(file, "x");
  const std::vector<std::string> too_many(1001, folder);
  struct Case {
    Json args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"artifactId", std::string(129, 'a')}, {"roots", Json::array()}},
       "invalid input: artifact_id is too long: 129 bytes, and the limit is 128"},
      {{{"artifactId", subject}, {"roots", too_many}},
       "invalid input: roots is too long: 1001 entries, and the limit is 1000"},
      {{{"artifactId", subject}, {"roots", {folder, std::string(32769, 'r')}}},
       "invalid input: roots is too long: 32769 bytes, and the limit is 32768"},
      {{{"artifactId", subject}, {"roots", Json::array()}},
       "invalid input: choose at least one folder for KELVORAN to search"},
      {{{"artifactId", subject}, {"roots", {folder, file}}}, "invalid input: " + file + " is not a folder"},
      {{{"artifactId", subject}, {"roots", {folder + "/missing", file}}},
       "invalid input: " + folder + "/missing is not a folder"},
      {{{"artifactId", "art_missing"}, {"roots", {folder}}}, "artifact art_missing not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.args), c.message) << c.args.dump().substr(0, 200);
  EXPECT_TRUE(progress_events().empty()) << "nothing was swept";
}

TEST_F(SurveySources, FingerprintsAreCachedByContentAndABadRowIsOnlyAMiss) {
  const std::string original = png_file(scene_image(160, 120, 14));
  const std::string subject = import(original);
  const std::string root = archive.make_folder("cached");
  write_file(root + "/a.png", encoded_png(resize_triangle(decoded(original), 80, 60)));
  write_file(root + "/b.png", png_file(scene_image(90, 90, 77)));
  const Json first = timeless(survey(subject, {root}));
  const Database& db = *archive.state()->database;
  const auto count = [&](const std::string& sql) {
    auto lock = lock_database(db);
    auto statement = lock.prepare(sql);
    EXPECT_TRUE(statement);
    EXPECT_TRUE(*statement->step());
    return statement->column_int(0);
  };
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM analysis_cache WHERE family = 'FINGERPRINT' AND hash_a = hash_b AND version = 1"), 2);
  {
    // Keyed as the rows already stored in archives are: the digest of the content hash and the
    // measurements' version, 1.
    auto lock = lock_database(db);
    auto rows = lock.prepare("SELECT cache_key, hash_a FROM analysis_cache WHERE family = 'FINGERPRINT'");
    ASSERT_TRUE(rows);
    while (*rows->step()) EXPECT_EQ(rows->column_text(0), sha256_hex(rows->column_text(1) + "|fingerprint|1"));
  }
  {
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("UPDATE analysis_cache SET payload = '{\"width\":' WHERE family = 'FINGERPRINT'"));
  }
  EXPECT_EQ(timeless(survey(subject, {root})), first) << "a payload that does not parse is measured again";
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_cache WHERE family = 'FINGERPRINT' AND payload LIKE '{\"width\":%,%'"),
            2)
      << "and written back";
}

TEST_F(SurveySources, AnImportOfASurveyedFileRefusesBytesThatChangedSinceTheirHash) {
  const std::string path = archive.make_folder("changing") + "/a.png";
  write_file(path, png_file(scene_image(64, 48, 15)));
  const std::string other_hash(64, 'a');
  auto refused = import_hashed_file(*archive.state()->artifacts, path, other_hash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), ErrorCode::CONFLICT);
  EXPECT_TRUE(archive.call_ok("list_artifacts").empty()) << "nothing was registered";
  auto accepted = import_hashed_file(*archive.state()->artifacts, path, sha256_hex(read_file(path)));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->custody, Custody::ANALYSED);
}

TEST_F(SurveySources, MoreCandidatesThanTheAnalysisLimitAndMoreFindingsThanTheResultLimitAreCut) {
  const std::string png = png_file(scene_image(32, 24, 16));
  const std::string subject_id = import(png);
  const std::string root = archive.make_folder("crowd");
  // 19 copies of the subject's bytes, then 42 files of its very pixels in other bytes (data after
  // the image's end), whose signal ties, so that their paths order them: r41 is the 61st.
  for (int i = 0; i < 19; ++i) write_file(root + "/same-" + std::to_string(i) + ".png", png);
  Artifact subject;
  {
    auto db = lock_database(*archive.state()->database);
    subject = *load_artifact(db, subject_id);
  }
  for (int i = 0; i < 42; ++i) {
    const std::string path = root + fmt::format("/r{:02}.png", i);
    write_file(path, png + std::string(static_cast<std::size_t>(i + 1), '\0'));
    auto candidate = import_file_as_artifact(*archive.state()->artifacts, path, false);
    ASSERT_TRUE(candidate);
    // Every third one POSSIBLE however close, the others INFERRED at growing distances.
    const Grade grade = i % 3 == 0 ? Grade::POSSIBLE : Grade::INFERRED;
    ASSERT_TRUE(
        store_relation(*archive.state()->database, subject, *candidate, concluded(grade, i % 3 == 0 ? 0.5 : 40.0 - i)));
  }

  const Json report = survey(subject_id, {root});
  const Json& sweep = report["sweep"];
  EXPECT_EQ(sweep["passed_prefilter"], 61);
  EXPECT_EQ(sweep["truncated"], true);
  EXPECT_EQ(sweep["truncation_reason"],
            "61 files passed the first pass and only the 60 most promising were fully analysed. The rest were not "
            "ruled out, they were not examined.");
  const Json& findings = report["findings"];
  ASSERT_EQ(findings.size(), 40u);
  EXPECT_EQ(report["results_note"], "41 candidates were analysed and the 40 strongest are shown.");
  // INFERRED before POSSIBLE whatever the distances; within a grade the closer first, then the name.
  EXPECT_EQ(findings[0]["candidate"]["display_name"], "r40.png");
  EXPECT_EQ(findings[26]["candidate"]["display_name"], "r01.png");
  EXPECT_EQ(findings[27]["candidate"]["display_name"], "r00.png");
  EXPECT_EQ(findings[27]["grade"], "POSSIBLE");
  EXPECT_EQ(findings[39]["candidate"]["display_name"], "r36.png") << "r39 was the weakest of the 41 analysed";
  for (const Json& f : findings) EXPECT_NE(f["candidate"]["display_name"], "r41.png") << "never analysed";
}

TEST(SweepCandidateOrder, PathsCompareComponentByComponent) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const std::vector<Case> cases = {
      {"/r/a/b", "/r/a.b", -1},   // "a" < "a.b", though '/' sorts after '.' byte by byte
      {"/r/a", "/r/a/b", -1},     // a prefix first
      {"/r/B", "/r/a", -1},       // bytes, not letters
      {"/r//a", "/r/a", -1},      // equal by component: the whole texts decide
      {"/r/a", "/r/a", 0},
      {"/r/\xc3\xa9", "/r/z", 1},  // bytes above 0x7f after ASCII
  };
  for (const Case& c : cases) {
    const int got = compare_paths_by_component(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = compare_paths_by_component(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(SweepCandidateOrder, IdenticalFirstThenSignalWithNotANumberLastThenPath) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto candidate = [](std::string path, double signal, bool identical) {
    SweepCandidate c;
    c.path = std::move(path);
    c.signal = signal;
    c.identical = identical;
    return c;
  };
  std::vector<SweepCandidate> list = {candidate("/z", 0.9, false), candidate("/n2", nan, false),
                                      candidate("/b", 0.5, false), candidate("/y", 0.1, true),
                                      candidate("/n1", nan, false), candidate("/a", 0.5, false),
                                      candidate("/x", 1.0, true)};
  // Many NaNs in a larger sort: a comparator that is not a total order can run off the range.
  for (int i = 0; i < 200; ++i)
    list.push_back(candidate("/m" + std::to_string(i), i % 3 == 0 ? nan : i / 400.0, false));
  std::sort(list.begin(), list.end(),
            [](const SweepCandidate& a, const SweepCandidate& b) { return compare_sweep_candidates(a, b) < 0; });
  EXPECT_EQ(list[0].path, "/x");
  EXPECT_EQ(list[1].path, "/y");
  EXPECT_EQ(list[2].path, "/z");
  EXPECT_EQ(list[list.size() - 1].path, "/n2");
  EXPECT_EQ(list[list.size() - 2].path, "/n1");
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LE(compare_sweep_candidates(list[i - 1], list[i]), 0);
  const auto a = std::find_if(list.begin(), list.end(), [](const SweepCandidate& c) { return c.path == "/a"; });
  EXPECT_EQ((a + 1)->path, "/b") << "equal signals: the path decides";
}

}  // namespace
}  // namespace kelvoran::testing

namespace kelvoran::testing {
namespace {

// Waits (bounded) until `ready` holds; the test fails on the deadline rather than hanging.
template <class Ready>
bool wait_until(std::mutex& mutex, std::condition_variable& changed, Ready ready) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, std::chrono::seconds(20), ready);
}

TEST(ExaminationPool, ResultsComeBackInQueueOrderWhateverOrderTheyFinishIn) {
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  ExaminationPool pool(4, std::uint64_t{1} << 30, [&](const std::string& path, std::uint64_t) {
    // The first file finishes last: only once the other three are done.
    if (path == "0") {
      EXPECT_TRUE(wait_until(mutex, changed, [&] { return finished == 3; }));
    }
    {
      std::lock_guard lock(mutex);
      ++finished;
    }
    changed.notify_all();
    SweptFile out;
    out.bytes_hashed = std::stoul(path);
    return out;
  });
  for (const char* path : {"0", "1", "2", "3"}) pool.submit(path, 1);
  for (std::uint64_t expected = 0; expected < 4; ++expected) {
    const std::optional<SweptFile> result = pool.take();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bytes_hashed, expected);
  }
  EXPECT_EQ(pool.outstanding(), 0u);
}

TEST(ExaminationPool, FilesNotStartedWhenDroppedAreNeverExamined) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  std::vector<std::string> examined;
  ExaminationPool pool(2, std::uint64_t{1} << 30, [&](const std::string& path, std::uint64_t) {
    {
      std::lock_guard lock(mutex);
      ++started;
      examined.push_back(path);
    }
    changed.notify_all();
    EXPECT_TRUE(wait_until(mutex, changed, [&] { return released; }));
    return SweptFile{};
  });
  for (const char* path : {"a", "b", "c", "d", "e"}) pool.submit(path, 1);
  ASSERT_TRUE(wait_until(mutex, changed, [&] { return started == 2; }));
  pool.drop_unstarted();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  std::vector<bool> answered;
  while (pool.outstanding() > 0) answered.push_back(pool.take().has_value());
  EXPECT_EQ(answered, (std::vector<bool>{true, true, false, false, false}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(examined, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kelvoran::testing
