// The continuity commands on a started archive: a trace from an imported artifact through the
// real index and pair comparison, the report's form, the fixed scale and the cancel.
#include <gtest/gtest.h>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "media_archive.hpp"
#include "memory_fixture.hpp"

namespace kelvoran::testing {
namespace {

// Drives the archive through its commands, as a client would, and reads the answers as JSON.
// record() puts content into the archive, import() brings in an outside file as an artifact, and
// trace() starts from that artifact's id.
struct ContinuityCommands : ::testing::Test {
  MediaArchive media;
  int imported = 0;

  // Brings the index up to date after each recording, so a trace may follow at once.
  std::string record(const std::string& bytes) {
    const std::string hash = media.content_hash_of(media.add_version(bytes, "png"));
    EXPECT_EQ(media.archive().call_ok("catch_up_memory_index")["cancelled"], false);
    return hash;
  }
  std::string import(const std::string& bytes) {
    const std::string path = media.archive().make_folder("outside") + "/image-" + std::to_string(imported++) + ".png";
    write_file(path, bytes);
    return media.archive().call_ok("import_artifact", {{"path", path}})["id"].get<std::string>();
  }
  Json trace(const std::string& artifact_id, const Json& scope = {{"kind", "EVERYTHING"}}) {
    return media.archive().call_ok("trace_continuity", {{"artifactId", artifact_id}, {"scope", scope}});
  }
  // Collects the phases of all traces so far, in the order they were sent, because the shell's
  // event list is not cleared here. Read it before starting another trace if only one is meant.
  std::vector<std::string> progress_phases() {
    std::vector<std::string> phases;
    for (const auto& event : media.archive().shell().events()) {
      if (event.name == "kelvoran://continuity-progress") phases.push_back(Json::parse(event.payload)["phase"]);
    }
    return phases;
  }
};

// Decodes, scales and encodes again, which gives new bytes and so a new content hash. A failed
// encoding is reported and yields an empty string.
std::string resized_png(const std::string& png, uint32_t width, uint32_t height) {
  auto image = decode_image(byte_span(png));
  EXPECT_TRUE(image);
  auto encoded = encode_png(resize_triangle(*image, width, height));
  EXPECT_TRUE(encoded);
  return encoded ? *encoded : std::string();
}

// Returns the keys in the order the object holds them, so comparing with a list checks the order
// of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST_F(ContinuityCommands, AResizedCopyIsTracedToItsRecordedOriginal) {
  const std::string original = png_file(scene_image(240, 180, 3));
  const std::string original_hash = record(original);
  const std::string subject = import(resized_png(original, 120, 90));
  const Json report = trace(subject);

  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{"artifact_id", "subject_hash", "scope_statement", "anchor", "content_nodes",
                                      "measured_edges", "continuity_paths", "ranking", "ambiguities",
                                      "unavailable_evidence", "accounting", "coverage_note", "continuity_version",
                                      "analysis_version"}));
  EXPECT_EQ(report["artifact_id"], subject);
  EXPECT_EQ(report["scope_statement"], "Searched every project KELVORAN has recorded.");
  EXPECT_TRUE(report["anchor"].is_null()) << "the resized copy itself was never recorded";
  // Two nodes and one edge: the subject, its recorded original and the measurement between them.
  ASSERT_EQ(report["content_nodes"].size(), 2u) << report.dump();
  ASSERT_EQ(report["measured_edges"].size(), 1u);
  const Json& edge = report["measured_edges"][0];
  EXPECT_EQ(keys_of(edge), (std::vector<std::string>{"id", "from", "to", "grade", "basis", "relation", "direction",
                                                     "summary", "report", "reduction_reason"}));
  EXPECT_EQ(edge["from"], report["subject_hash"]);
  EXPECT_EQ(edge["to"], original_hash);
  EXPECT_EQ(edge["relation"], "RESIZED_FROM");
  EXPECT_EQ(edge["basis"], "MEASURED");
  // An edge id is the first 16 characters of each hash, from before to, joined by a tilde.
  EXPECT_EQ(edge["id"], report["subject_hash"].get<std::string>().substr(0, 16) + "~" + original_hash.substr(0, 16));

  ASSERT_EQ(report["continuity_paths"].size(), 1u);
  const Json& path = report["continuity_paths"][0];
  EXPECT_EQ(keys_of(path), (std::vector<std::string>{"id", "nodes", "hops", "destination", "grade", "direction",
                                                     "statement", "relation", "destination_earliest_at"}));
  EXPECT_EQ(path["destination"], original_hash);
  EXPECT_EQ(path["relation"], "RESIZED_FROM");
  EXPECT_EQ(path["grade"], "INFERRED");
  EXPECT_EQ(keys_of(path["direction"]), (std::vector<std::string>{"direction", "conflict"}));
  // The hop is walked the way the edge was stored, from the subject to the original.
  EXPECT_EQ(path["hops"][0]["reversed"], false);
  ASSERT_EQ(report["ranking"].size(), 1u);
  EXPECT_EQ(report["ranking"][0]["reasons"], Json::array({"Shown first: INFERRED is the strongest claim among the paths found."}));
  EXPECT_TRUE(report["ranking"][0]["evidence"].is_null());
  // No route was dropped and no limit reached in so small a graph, so there is nothing to note.
  EXPECT_TRUE(report["coverage_note"].is_null());
  EXPECT_EQ(report["accounting"]["investigations"], 1);
  EXPECT_EQ(report["accounting"]["paths_returned"], 1);
  EXPECT_EQ(report["continuity_version"], 1);
  EXPECT_EQ(report["analysis_version"], 1);

  // Picks the original's node by its hash, as the order of the two nodes is not relied on.
  const Json node = report["content_nodes"][0]["content_hash"] == original_hash ? report["content_nodes"][0]
                                                                                 : report["content_nodes"][1];
  EXPECT_EQ(keys_of(node), (std::vector<std::string>{"content_hash", "is_subject", "occurrences", "occurrence_total",
                                                     "earliest_at", "projects", "depth"}));
  // Depth counts steps from the subject, and the original is one measured edge away.
  EXPECT_EQ(node["depth"], 1);
  EXPECT_EQ(node["occurrence_total"], 1);
  EXPECT_EQ(node["projects"], Json::array({"p0"}));

  // Taken before the second trace, whose events would otherwise change the last entries. TRACING
  // may be sent more than once, so only the first two phases and the last are fixed.
  const auto phases = progress_phases();
  ASSERT_GE(phases.size(), 3u);
  EXPECT_EQ(phases.front(), "READING THE INDEX");
  EXPECT_EQ(phases[1], "TRACING");
  EXPECT_EQ(phases.back(), "BUILDING PATHS");

  // The second trace reuses the relation the first one stored.
  const Json again = trace(subject);
  // One investigation in the first trace becomes one cache hit and none in the second, and the
  // paths must come out identical.
  EXPECT_EQ(again["accounting"]["investigations"], 0);
  EXPECT_EQ(again["accounting"]["cascade_cache_hits"], 1);
  EXPECT_EQ(again["continuity_paths"], report["continuity_paths"]);
}

TEST_F(ContinuityCommands, TheScaleIsFixedAndACancelWithNothingRunningLeavesTheNextTraceWhole) {
  const CommandReply scale = media.archive().call("get_continuity_scale");
  ASSERT_EQ(scale.kind, ReplyKind::Success);
  // Compared as raw text, so field order and the absence of spaces are checked too.
  EXPECT_EQ(scale.body,
            "{\"max_depth\":3,\"max_investigations\":48,\"max_nodes\":64,\"max_paths_per_destination\":3,"
            "\"max_results\":24,\"continuity_version\":1}");

  // Cancelling with no trace running succeeds and answers null. The trace below shows that the
  // request does not linger and stop the next one.
  EXPECT_TRUE(media.archive().call_ok("cancel_continuity").is_null());
  const std::string original = png_file(scene_image(240, 180, 5));
  record(original);
  const Json report = trace(import(resized_png(original, 160, 120)));
  EXPECT_EQ(report["accounting"]["cancelled"], false);
  EXPECT_EQ(report["continuity_paths"].size(), 1u);
}

TEST_F(ContinuityCommands, ArgumentsAreCheckedBeforeAnyWork) {
  // 129 and 128 bytes sit on either side of the limit: the first is refused for its length, the
  // second gets as far as the lookup and fails there because no such artifact exists.
  const Json too_long = failure_object(media.archive().call(
      "trace_continuity", {{"artifactId", std::string(129, 'a')}, {"scope", {{"kind", "EVERYTHING"}}}}));
  EXPECT_EQ(too_long["code"], "INVALID");
  EXPECT_EQ(too_long["message"], "invalid input: artifact_id is too long: 129 bytes, and the limit is 128");
  const Json unknown = failure_object(media.archive().call(
      "trace_continuity", {{"artifactId", std::string(128, 'a')}, {"scope", {{"kind", "EVERYTHING"}}}}));
  EXPECT_EQ(unknown["code"], "NOT_FOUND") << "128 bytes pass the length check";
  // Without a scope the call is refused with plain text, not with a failure object carrying a
  // code.
  const CommandReply no_scope = media.archive().call("trace_continuity", {{"artifactId", "art_x"}});
  EXPECT_EQ(no_scope.kind, ReplyKind::PlainText);
  // None of the three calls got as far as sending a progress event.
  EXPECT_TRUE(progress_phases().empty());
}

}  // namespace
}  // namespace kelvoran::testing
