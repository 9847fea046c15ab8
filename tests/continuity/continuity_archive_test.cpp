// The trace over a real archive: recorded images and imported copies, resized, cropped and
// re-encoded, measured by the real index and pair comparison.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "continuity/continuity_trace.hpp"
#include "continuity/continuity_report_json.hpp"
#include "continuity/continuity_sources.hpp"
#include "database/record_access.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "memory_fixture.hpp"
#include "store/object_store.hpp"

namespace kelvoran::testing {
namespace {

// Gives each test its own archive. record() stores bytes as a version inside the archive, while
// import() brings in a file from outside as an artifact that trace() can start from. Call
// catch_up() after recording and before tracing, since the trace finds its candidates through the
// index.
struct ContinuityArchive : ::testing::Test {
  MediaArchive media;
  int imported = 0;

  struct Recorded {
    std::string hash;
    std::string project_id;
  };
  // Follows the new snapshot to its content hash and, through its file, to its project. Each call
  // lands in a project of its own: the tests below find the first recording in p0 and the second
  // in p1.
  Recorded record(const std::string& bytes, const std::string& extension = "png") {
    const std::string snapshot = media.add_version(bytes, extension);
    auto db = lock_database(*media.state()->database);
    auto row = load_snapshot(db, snapshot);
    auto file = load_file(db, row->file_id);
    return {row->content_hash, file->project_id};
  }
  void catch_up() { EXPECT_EQ(media.archive().call_ok("catch_up_memory_index")["cancelled"], false); }
  std::string import(const std::string& bytes) {
    // The counter gives each import its own file name, so a later one does not overwrite an
    // earlier one.
    const std::string path = media.archive().make_folder("outside") + "/image-" + std::to_string(imported++) + ".png";
    write_file(path, bytes);
    return media.archive().call_ok("import_artifact", {{"path", path}})["id"].get<std::string>();
  }
  // The engine itself on this thread (a trace of several comparisons outlasts the command
  // helper's wait in the sanitizer build), its report read back from the JSON it answers with.
  Json trace(const std::string& artifact_id, const MemoryScope& scope = MemoryScope{}) {
    // This flag is never set, so the trace runs to its end.
    std::atomic<bool> cancel{false};
    auto report = run_continuity_trace(*media.state()->continuity, artifact_id, scope, cancel, {});
    // The streamed message is evaluated only when the expectation fails, so error() is not asked
    // of a successful result.
    EXPECT_TRUE(report) << report.error().display();
    return report ? Json::parse(serialize_continuity_report(*report)) : Json();
  }
};

// An empty list is a scope that selects nothing; it does not widen to the whole archive.
MemoryScope projects(std::vector<std::string> ids) {
  MemoryScope scope;
  scope.kind = MemoryScope::Kind::PROJECTS;
  scope.projects = std::move(ids);
  return scope;
}

DecodedImage decoded(const std::string& bytes) {
  auto image = decode_image(byte_span(bytes));
  EXPECT_TRUE(image);
  return std::move(*image);
}
std::string png_of(const DecodedImage& image) { return *encode_png(image); }

// One recorded picture with a re-encoded and a cropped copy recorded beside it, an unrelated
// picture, and an imported half-size copy as the subject.
struct RecordedCopies : ContinuityArchive {
  // Kept as bytes so that a test can import exactly the same content again.
  const std::string original = png_file(scene_image(240, 180, 11));
  Recorded o, j, k, u;
  std::string subject_id;
  void SetUp() override {
    // The order matters: tests expect this first recording in project p0 at time 1000, and the
    // next one in p1.
    o = record(original);
    // Same scene and size, but encoded as JPEG at quality 60, so the bytes and the hash differ
    // from the PNG's.
    j = record(jpeg_file(scene_image(240, 180, 11), 60), "jpg");
    // The 160 x 120 cut starts at 40, 30, which leaves equal margins on opposite sides: 40 + 160 +
    // 40 = 240 and 30 + 120 + 30 = 180.
    k = record(png_of(crop_image(decoded(original), 40, 30, 160, 120)));
    u = record(png_file(scene_image(240, 180, 77)));
    // One pass after all four recordings; the subject is imported afterwards and is not a recorded
    // version.
    catch_up();
    subject_id = import(png_of(resize_triangle(decoded(original), 120, 90)));
  }
};

// Collecting into a set makes comparisons independent of the order in which the report lists its
// nodes.
std::set<std::string> node_set(const Json& report) {
  std::set<std::string> hashes;
  for (const auto& node : report["content_nodes"]) hashes.insert(node["content_hash"].get<std::string>());
  return hashes;
}

// Matches one direction only: an edge stored from `to` to `from` is not found. The pointer leads
// into `report`, so it is valid only while that object lives unchanged.
const Json* edge_between(const Json& report, const std::string& from, const std::string& to) {
  for (const auto& edge : report["measured_edges"]) {
    if (edge["from"] == from && edge["to"] == to) return &edge;
  }
  return nullptr;
}

TEST_F(RecordedCopies, EveryCopyIsReachedWithWhatItIsToTheOthers) {
  const Json report = trace(subject_id);
  const std::string r = report["subject_hash"];
  EXPECT_EQ(node_set(report), (std::set<std::string>{r, o.hash, j.hash, k.hash})) << "the unrelated picture stays out";
  const Json* resized = edge_between(report, r, o.hash);
  ASSERT_NE(resized, nullptr) << report.dump();
  EXPECT_EQ((*resized)["relation"], "RESIZED_FROM");
  EXPECT_EQ((*resized)["direction"], "CANDIDATE_IS_EARLIER");
  EXPECT_EQ((*resized)["report"]["relation"], "RESIZED_FROM");
  // This edge joins two recorded copies, neither of them the subject, so the trace also measures
  // among the contents it has reached.
  const Json* reencoded = edge_between(report, j.hash, o.hash);
  ASSERT_NE(reencoded, nullptr);
  EXPECT_EQ((*reencoded)["relation"], "REENCODED_FROM");
  const Json* cropped = edge_between(report, k.hash, o.hash);
  ASSERT_NE(cropped, nullptr);
  EXPECT_EQ((*cropped)["relation"], "CROPPED_FROM");

  // The three copies are each reached in one step, so each is an INFERRED destination.
  const Json& ambiguities = report["ambiguities"];
  const auto ancestors = std::find_if(ambiguities.begin(), ambiguities.end(),
                                      [](const Json& a) { return a["kind"] == "MULTIPLE_ANCESTORS"; });
  ASSERT_NE(ancestors, ambiguities.end()) << ambiguities.dump();
  // The report lists the hashes in sorted order, which has nothing to do with the order of
  // recording.
  std::vector<std::string> involved{o.hash, j.hash, k.hash};
  std::sort(involved.begin(), involved.end());
  EXPECT_EQ((*ancestors)["involves"], Json(involved));
  // A result of 0 from rfind starting at 0 means the statement begins with this text.
  EXPECT_EQ((*ancestors)["statement"].get<std::string>().rfind("3 different pieces of recorded content", 0), 0u);

  // Depth first, edges by id: the original is reached three times through the other copies
  // before its own edge from the subject comes up, so that fourth route is dropped and counted.
  const Json& paths = report["continuity_paths"];
  std::map<std::string, int> per_destination;
  size_t previous_steps = 0;
  for (const auto& path : paths) {
    ++per_destination[path["destination"].get<std::string>()];
    EXPECT_GE(path["hops"].size(), previous_steps) << "one grade throughout, so fewer steps come first";
    previous_steps = path["hops"].size();
    // Only a single-hop path names a relation; a longer one has null, since its hops may each have
    // their own.
    EXPECT_EQ(path["relation"].is_null(), path["hops"].size() > 1);
  }
  for (const auto& [destination, count] : per_destination) EXPECT_LE(count, 3) << destination;
  EXPECT_EQ(per_destination[o.hash], 3);
  EXPECT_GE(report["accounting"]["dropped_per_destination"], 1);
  EXPECT_NE(report["coverage_note"].get<std::string>().find("alternate routes to content that already had enough "
                                                            "were dropped"),
            std::string::npos);
  EXPECT_EQ(report["ranking"].size(), paths.size());
  EXPECT_TRUE(report["unavailable_evidence"].empty());
  // The two fours count different things: the graph holds the subject and three copies, the corpus
  // holds the four recorded pictures, the unrelated one among them.
  EXPECT_EQ(report["accounting"]["graph_nodes"], 4);
  EXPECT_EQ(report["accounting"]["corpus_size"], 4);
}

TEST_F(RecordedCopies, AProjectScopeReachesOnlyWhatWasRecordedThere) {
  // Only the JPEG copy was recorded in this project, so the original and the crop drop out
  // although both resemble the subject.
  const Json report = trace(subject_id, projects({j.project_id}));
  const std::string r = report["subject_hash"];
  EXPECT_EQ(node_set(report), (std::set<std::string>{r, j.hash}));
  EXPECT_TRUE(report["unavailable_evidence"].empty()) << "content recorded elsewhere is no evidence either way";
  EXPECT_EQ(report["scope_statement"], "Searched only: p1. Content recorded in other projects was not examined.");

  const Json nothing = trace(subject_id, projects({}));
  EXPECT_EQ(node_set(nothing), (std::set<std::string>{r}));
  EXPECT_TRUE(nothing["measured_edges"].empty());
  EXPECT_EQ(nothing["scope_statement"], "No project was selected, so nothing was searched.");
}

TEST_F(RecordedCopies, AnObjectCorruptedOnDiskIsUnverifiableAndTheTraceGoesOn) {
  // The damage is done after SetUp has indexed the copy, so the index still offers it as a
  // candidate and the fault shows only once its stored bytes are needed.
  const std::string path = *object_path(media.state()->store->root(), j.hash);
  std::string bytes = read_file(path);
  // Flipping one bit always changes the byte and keeps the length, so the file's size gives
  // nothing away. The mode set next lets the owner write to the file.
  bytes[bytes.size() / 2] ^= 0x40;
  ::chmod(path.c_str(), 0644);
  write_file(path, bytes);

  const Json report = trace(subject_id);
  const std::string r = report["subject_hash"];
  EXPECT_EQ(node_set(report), (std::set<std::string>{r, o.hash, k.hash}));
  ASSERT_EQ(report["unavailable_evidence"].size(), 1u) << report["unavailable_evidence"].dump();
  const Json& unavailable = report["unavailable_evidence"][0];
  EXPECT_EQ(unavailable["content_hash"], j.hash);
  EXPECT_EQ(unavailable["reason"], "UNVERIFIABLE");
  // The occurrence comes from the database record, which the damaged object file does not touch.
  EXPECT_EQ(unavailable["occurrence_total"], 1);
  EXPECT_EQ(unavailable["statement"],
            "Bytes are stored under this identity and they are not this content. KELVORAN will not measure them and "
            "call the result a finding about this content. The record of where this content appeared is "
            "unaffected.");
  EXPECT_GE(report["accounting"]["unavailable_candidates"], 1);
}

TEST_F(RecordedCopies, ARecordedSubjectIsAnchoredToItsOwnRecord) {
  // Importing the same bytes gives the subject the hash of the first recording, and that exact
  // match is what fills the anchor.
  const Json report = trace(import(original));
  ASSERT_FALSE(report["anchor"].is_null());
  const Json& anchor = report["anchor"];
  EXPECT_EQ(anchor["content_hash"], o.hash);
  EXPECT_EQ(anchor["occurrence_total"], 1);
  EXPECT_EQ(anchor["earliest_at"], 1000);
  ASSERT_EQ(anchor["occurrences"].size(), 1u);
  EXPECT_EQ(anchor["occurrences"][0]["project_name"], "p0");
  EXPECT_EQ(anchor["statement"],
            "KELVORAN recorded this exact content once. The SHA-256 hashes match, so this is identity rather than "
            "resemblance.");
  // Finds the subject's node by its flag and turns the iterator into an index, so the test does
  // not rely on node order.
  const Json& subject = report["content_nodes"][std::distance(
      report["content_nodes"].begin(),
      std::find_if(report["content_nodes"].begin(), report["content_nodes"].end(),
                   [](const Json& n) { return n["is_subject"] == true; }))];
  EXPECT_EQ(subject["projects"], Json::array({"p0"}));
  EXPECT_EQ(subject["earliest_at"], 1000);
  // An exact match does not end the trace: similar copies are still reached.
  EXPECT_TRUE(node_set(report).contains(j.hash));
}

// A thousand survivors' fingerprints are read four hundred to a lock hold, so other commands get
// in between; what comes back is what one hold over the whole list reads.
TEST(ArchiveSources, StoredFingerprintsAreReadAStatementToALockHold) {
  MediaArchive media;
  const Database& db = *media.state()->database;
  std::vector<std::string> asked;
  {
    // The braces end the lock's life before the next block takes it again. One transaction covers
    // all the inserts.
    auto lock = lock_database(db);
    ASSERT_TRUE(lock.execute("BEGIN"));
    auto insert = lock.prepare(
        "INSERT INTO visual_index VALUES (?1, ?2, 1, 8, 8, 1.0, '0', '0', '0', 0.1, 0.2, 0.3, ?3)");
    ASSERT_TRUE(insert);
    for (int i = 0; i < 1000; ++i) {
      // Multiples of 7919 padded to 64 hex digits give distinct keys with the length of a SHA-256
      // hash; the largest, 999 * 7919 = 7911081, fits an int.
      const std::string hash = fmt::format("{:064x}", 7919 * i);
      asked.push_back(hash);
      if (i % 7 == 3) continue;  // asked for, never indexed
      // The one prepared statement is reset before each new set of values, and the chain stops at
      // the first step that fails.
      ASSERT_TRUE(insert->reset() && insert->bind_text(1, hash) && insert->bind_int(2, i % 5 == 0 ? 2 : 1) &&
                  insert->bind_text(3, fmt::format("fingerprint {}", i)) && insert->execute());
    }
    ASSERT_TRUE(lock.execute("COMMIT"));
  }
  asked.push_back(asked[11]);  // asked twice, in two different statements
  std::vector<std::optional<std::string>> in_one_hold;
  {
    auto lock = lock_database(db);
    auto read = read_stored_fingerprints(lock, asked);
    ASSERT_TRUE(read) << read.error().display();
    in_one_hold = std::move(*read);
  }
  // There is one answer per question, in the order asked: 3 was never indexed (3 % 7 == 3) and
  // stays empty, while 11 (11 % 7 == 4) is answered at its own place and again at 1000.
  ASSERT_EQ(in_one_hold.size(), 1001u);
  EXPECT_EQ(in_one_hold[3], std::nullopt);
  EXPECT_EQ(in_one_hold[1000], "fingerprint 11");

  const ArchiveContinuitySources sources(media.state()->artifacts);
  // The counter is read after the setup's own locks, so the difference covers just the calls
  // below.
  const uint64_t holds_before = db.queries_performed();
  auto chunked = sources.read_stored_fingerprints(asked);
  ASSERT_TRUE(chunked) << chunked.error().display();
  EXPECT_EQ(*chunked, in_one_hold);
  EXPECT_EQ(db.queries_performed() - holds_before, 3u);  // 400 + 400 + 201 hashes
  // An empty list is answered without touching the database, so the count stays at 3.
  EXPECT_EQ(sources.read_stored_fingerprints({})->size(), 0u);
  EXPECT_EQ(db.queries_performed() - holds_before, 3u);
}

}  // namespace
}  // namespace kelvoran::testing
