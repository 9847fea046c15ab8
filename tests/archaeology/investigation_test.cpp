// The investigation report, assembled from stored artifacts, relations and recorded history.
#include <gtest/gtest.h>

#include "archaeology/artifact_registry.hpp"
#include "archaeology/investigation.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "database/record_id.hpp"
#include "media_archive.hpp"
#include "archaeology/transform/best_measurement.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::failure_object;

// Builds a hypothesis with one fixed evidence line and an explanation made from the headline, so
// "Cropped" gives "Cropped explained.". The region and direction keep their defaults; a test that
// needs a region sets it on the returned value.
Hypothesis hypothesis(TransformKind kind, Grade grade, std::string headline) {
  Hypothesis h;
  h.kind = kind;
  h.grade = grade;
  h.headline = headline;
  h.explanation = headline + " explained.";
  h.evidence = {{"measured", "1.00", "how"}};
  return h;
}

// Builds a relation report whose residuals the caller steers through `best`. A RAW residual of
// 40.0 is there in each report; passing 2.0 adds an applicable RESIZE entry of 2.0, which then is
// the smallest. Without `best` the smallest stays 40.0, so such reports tie on residual.
TransformReport report(Relation relation, Grade grade, Direction direction, std::string summary,
                       std::vector<Hypothesis> hypotheses = {}, std::optional<double> best = std::nullopt) {
  TransformReport r;
  r.relation = relation;
  r.grade = grade;
  r.direction = direction;
  r.summary = std::move(summary);
  r.hypotheses = std::move(hypotheses);
  r.cascade = {{"RAW", "raw", 40.0, 50.0, true}};
  if (best) r.cascade.push_back({"RESIZE", "resized", *best, 1.0, true});
  r.analysis_version = 1;
  return r;
}

class InvestigationTest : public ::testing::Test {
 protected:
  // Stores the bytes first, then overwrites name and size directly in the table. The bytes are
  // plain text and not a real PNG, so a test can claim 4000 x 3000 without drawing a picture. The
  // row is loaded again at the end so that the returned Artifact carries the updated values.
  Artifact artifact(const std::string& name, std::int64_t width, std::int64_t height, const std::string& bytes) {
    const std::string id = media_.add_artifact(bytes, "png", Custody::ANALYSED);
    auto db = lock_database(*media_.state()->database);
    auto update = db.prepare("UPDATE artifacts SET display_name = ?2, width = ?3, height = ?4 WHERE id = ?1");
    // The chain stops at the first statement or bind that fails, so the update is not run with a
    // parameter left unbound.
    EXPECT_TRUE(update && update->bind_text(1, id) && update->bind_text(2, name) && update->bind_int(3, width) &&
                update->bind_int(4, height) && update->execute());
    return *load_artifact(db, id);
  }
  // Returns void because ASSERT_TRUE leaves the enclosing function without a value.
  void relate(const Artifact& subject, const Artifact& candidate, const TransformReport& r) {
    ASSERT_TRUE(store_relation(*media_.state()->database, subject, candidate, r));
  }
  // Goes through the archive's command and not the C++ functions behind it, so the tests check the
  // JSON a caller receives, nulls and key names included.
  Json investigate(const std::string& id) { return media_.archive().call_ok("get_investigation", {{"artifactId", id}}); }
  // GoogleTest constructs a new fixture for each test, so each one works on its own MediaArchive.
  testing::MediaArchive media_;
};

// The least an investigation can say: no relations, no history, and stored measurements that
// cannot be read. The answer still has to come back complete, with zero or unrecognised values in
// place of the missing ones.
TEST_F(InvestigationTest, AnArtifactWithNothingRelatedIsOneFactualStage) {
  const Artifact alone = artifact("alone.png", 0, 0, "alone");
  {
    // The inner block ends the database lock before the command below is called.
    auto db = lock_database(*media_.state()->database);
    // There is no WHERE clause, so the update reaches every artifact row; this test has added just
    // one. Neither 'x' nor 'y' is JSON, so the stored fingerprint and container cannot be parsed.
    ASSERT_TRUE(db.execute("UPDATE artifacts SET width = NULL, height = NULL, fingerprint = 'x', container = 'y'"));
  }
  const Json inv = investigate(alone.id);
  EXPECT_EQ(inv["artifact"]["id"], alone.id);
  // Compared as a whole object, so an added or missing key fails here as well as a changed value.
  EXPECT_EQ(inv["provenance"], (Json{{"observed_locally", false},
                                     {"project_id", nullptr},
                                     {"recorded_events", 0},
                                     {"statement",
                                      "KELVORAN has no recorded history for this image. It was not watched being made or "
                                      "changed, so everything below is reconstructed from its bytes and nothing below is "
                                      "a witnessed fact."}}));
  EXPECT_EQ(inv["container"]["format"], "UNRECOGNISED");  // the report of no bytes
  EXPECT_EQ(inv["fingerprint"]["width"], 0);
  EXPECT_EQ(inv["findings"], Json::array());
  const Json& trail = inv["trail"];
  ASSERT_EQ(trail["stages"].size(), 1u);
  EXPECT_EQ(trail["stages"][0]["label"], "alone.png, CURRENT");
  EXPECT_EQ(trail["stages"][0]["grade"], "FACT");
  // The NULL width and height set above are shown as zeros.
  EXPECT_EQ(trail["stages"][0]["evidence"][0]["value"], "0 x 0");
  EXPECT_EQ(trail["order_is_evidenced"], true);
  EXPECT_EQ(trail["caveat"],
            "Nothing was found to place before this image. KELVORAN has been shown one state of it and can describe "
            "only that.");
  EXPECT_TRUE(inv["coverage_note"].is_null());
  EXPECT_EQ(inv["analysis_version"], 1);
  EXPECT_EQ(failure_object(media_.archive().call("get_investigation", {{"artifactId", "art_gone"}}))["message"],
            "artifact art_gone not found");
  // 129 bytes is the shortest length refused. The message speaks of the length and not of a
  // missing artifact, so the size check comes before the lookup.
  EXPECT_EQ(failure_object(media_.archive().call("get_investigation", {{"artifactId", std::string(129, 'a')}}))["message"],
            "invalid input: artifact_id is too long: 129 bytes, and the limit is 128");
}

// The same bytes are stored as two versions, but events are inserted only for the project of the
// first. That project must be the one named, with its own event count.
TEST_F(InvestigationTest, ContentWatchedInAProjectNamesTheProjectWithMoreEvents) {
  const std::string bytes = "watched bytes";
  const std::string first = media_.add_version(bytes, "png");
  media_.add_version(bytes, "png");
  std::string busy_project;
  {
    auto db = lock_database(*media_.state()->database);
    // add_version returns a snapshot id, while events need a file and a project, so the join goes
    // from the snapshot to its file and on to that file's project.
    auto file = db.prepare("SELECT f.id, f.project_id FROM snapshots s JOIN files f ON f.id = s.file_id WHERE s.id = ?1");
    ASSERT_TRUE(file && file->bind_text(1, first) && *file->step());
    const std::string file_id = file->column_text(0);
    busy_project = file->column_text(1);
    for (int i = 0; i < 3; ++i) {
      // Prepared anew on each pass, so no earlier bindings need clearing. The three events get
      // fresh ids and the timestamps 100, 101 and 102.
      auto event = db.prepare("INSERT INTO events (id, project_id, file_id, event_type, timestamp, evidence) "
                              "VALUES (?1, ?2, ?3, 'MODIFY', ?4, 'WATCHER')");
      ASSERT_TRUE(event && event->bind_text(1, new_record_id("evt")) && event->bind_text(2, busy_project) &&
                  event->bind_text(3, file_id) && event->bind_int(4, 100 + i) && event->execute());
    }
  }
  // The equal bytes are the only thing this test uses to tie the artifact to the recorded
  // versions; no project is named for it.
  const Artifact seen = artifact("seen.png", 4, 4, bytes);
  const Json provenance = investigate(seen.id)["provenance"];
  EXPECT_EQ(provenance["observed_locally"], true);
  EXPECT_EQ(provenance["project_id"], busy_project);
  EXPECT_EQ(provenance["recorded_events"], 3);
  EXPECT_EQ(provenance["statement"],
            "KELVORAN watched this content in a project it is recording. 3 events were observed directly, and anything "
            "below derived from those is a fact rather than a deduction.");
}

// Two earlier candidates and several hypotheses are merged into one trail of five stages. Findings
// and trail are ordered differently: the resized copy leads the findings with residual 2.0 against
// 3.0, while the original leads the trail.
TEST_F(InvestigationTest, TheTrailOfACropOfAResizedCopyPlacesBothFoundImagesFirst) {
  const Artifact subject = artifact("crop.png", 300, 200, "crop");
  const Artifact original = artifact("original.png", 4000, 3000, "original");
  const Artifact resized = artifact("resized.png", 2000, 1500, "resized");
  Hypothesis crop = hypothesis(TransformKind::CROPPED, Grade::POSSIBLE, "Cropped from a larger frame");
  // The 600 x 400 of this region becomes the size of the crop stage, although the subject itself
  // is stored as 300 x 200.
  crop.region = Alignment{0.9, 10, 20, 600, 400, 0.5, 1.0, std::nullopt};
  relate(subject, resized,
         report(Relation::CROPPED_FROM, Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, "A crop of the resized copy.",
                {hypothesis(TransformKind::CROPPED, Grade::INFERRED, "Cropped")}, 2.0));
  relate(subject, original,
         report(Relation::DERIVED_FROM, Grade::INFERRED, Direction::CANDIDATE_IS_EARLIER, "Derived from the original.",
                {crop, hypothesis(TransformKind::IDENTICAL, Grade::INFERRED, "Same"),
                 hypothesis(TransformKind::RESIZED, Grade::INFERRED, "Resized down"),
                 hypothesis(TransformKind::GREYSCALE, Grade::FACT, "Grey")},
                3.0));
  const Json inv = investigate(subject.id);
  ASSERT_EQ(inv["findings"].size(), 2u);
  EXPECT_EQ(inv["findings"][0]["candidate"]["id"], resized.id);  // the lower residual first
  EXPECT_EQ(inv["findings"][0]["relation"], "CROPPED_FROM");
  EXPECT_TRUE(inv["findings"][0]["prefilter_reason"].is_null());
  // The expected side is a newly built equal report, serialised and parsed, so a field lost or
  // altered on its way through storage fails here.
  EXPECT_EQ(inv["findings"][0]["report"], Json::parse(serialize_transform_report(
                                              report(Relation::CROPPED_FROM, Grade::INFERRED,
                                                     Direction::CANDIDATE_IS_EARLIER, "A crop of the resized copy.",
                                                     {hypothesis(TransformKind::CROPPED, Grade::INFERRED, "Cropped")}, 2.0))));

  const Json& trail = inv["trail"];
  std::vector<std::string> labels;
  for (const Json& stage : trail["stages"]) labels.push_back(stage["label"]);
  // Found images appear under their names, with a suffix on the first and the last; hypotheses
  // appear as their headline with a question mark. The resize comes before the crop although the
  // report lists the crop first, and the IDENTICAL and GREYSCALE hypotheses give no stage.
  EXPECT_EQ(labels, (std::vector<std::string>{"original.png, EARLIEST FOUND", "resized.png", "Resized down?",
                                              "Cropped from a larger frame?", "crop.png, CURRENT"}));
  EXPECT_EQ(trail["stages"][0]["width"], 4000);
  EXPECT_EQ(trail["stages"][0]["artifact_id"], original.id);
  // For a found image the detail is the summary of its relation to the subject.
  EXPECT_EQ(trail["stages"][1]["detail"], "A crop of the resized copy.");
  EXPECT_TRUE(trail["stages"][2]["width"].is_null());  // a resize that is not the last step
  EXPECT_EQ(trail["stages"][2]["kind"], "RESIZED");
  EXPECT_TRUE(trail["stages"][2]["artifact_id"].is_null());
  EXPECT_EQ(trail["stages"][2]["position_is_evidenced"], false);
  EXPECT_EQ(trail["stages"][3]["width"], 600);
  EXPECT_EQ(trail["stages"][3]["height"], 400);
  EXPECT_EQ(trail["stages"][3]["grade"], "POSSIBLE");
  EXPECT_EQ(trail["stages"][4]["index"], 4);
  EXPECT_EQ(trail["order_is_evidenced"], false);
  // Both sides are cut to 160 characters, so only the opening of the caveat is fixed and its later
  // wording may change.
  EXPECT_EQ(trail["caveat"].get<std::string>().substr(0, 160),
            std::string("This sequence is reconstructed from pixel evidence, not observed. KELVORAN did not watch any of "
                        "it happen, and it cannot tell what order the middle steps occurred in, they are")
                .substr(0, 160));
}

// Three relations are stored and two are then spoiled in the table, since the enum types cannot
// express an unnamed relation. One bad row must not stop the others: an unknown name stays a
// finding, unreadable evidence drops its row.
TEST_F(InvestigationTest, UnreadableAndUnnamedRelationsAreHandledRowByRow) {
  const Artifact subject = artifact("subject.png", 10, 10, "subject");
  const Artifact later = artifact("later.png", 10, 10, "later");
  const Artifact odd = artifact("odd.png", 10, 10, "odd");
  const Artifact broken = artifact("broken.png", 10, 10, "broken");
  relate(subject, later, report(Relation::RESIZED_FROM, Grade::POSSIBLE, Direction::CANDIDATE_IS_EARLIER, "Maybe."));
  relate(subject, odd, report(Relation::REENCODED_FROM, Grade::INFERRED, Direction::CANDIDATE_IS_LATER, "Odd."));
  relate(subject, broken, report(Relation::REENCODED_FROM, Grade::FACT, Direction::CANDIDATE_IS_LATER, "Broken."));
  {
    auto db = lock_database(*media_.state()->database);
    ASSERT_TRUE(db.execute("UPDATE artifact_relations SET relation = 'SOMETHING_ELSE', grade = 'UNKNOWN' WHERE "
                           "candidate_id = '" + odd.id + "'"));
    // A lone brace is unfinished JSON. The row is left out even though it was stored with the
    // strongest grade, FACT.
    ASSERT_TRUE(db.execute("UPDATE artifact_relations SET evidence = '{' WHERE candidate_id = '" + broken.id + "'"));
  }
  const Json inv = investigate(subject.id);
  ASSERT_EQ(inv["findings"].size(), 2u);
  // Neither report was given a `best`, so both smallest residuals are 40.0 and do not separate the
  // rows; POSSIBLE is listed before UNKNOWN.
  EXPECT_EQ(inv["findings"][0]["grade"], "POSSIBLE");
  EXPECT_EQ(inv["findings"][1]["grade"], "UNKNOWN");
  // A relation name that cannot be parsed gives a null relation, while the label keeps the stored
  // text.
  EXPECT_TRUE(inv["findings"][1]["relation"].is_null());
  EXPECT_EQ(inv["findings"][1]["relation_label"], "SOMETHING_ELSE");
  // An earlier candidate graded POSSIBLE is a finding but not a stage.
  EXPECT_EQ(inv["trail"]["stages"].size(), 1u);
}

// Each candidate has its own name and bytes, c0 to c400. A candidate lost or repeated between two
// statements would change the count of 401.
TEST_F(InvestigationTest, ManyCandidatesLoadInSeveralStatements) {
  const Artifact subject = artifact("many.png", 10, 10, "many");
  for (int i = 0; i < 401; ++i) {
    relate(subject, artifact("c" + std::to_string(i) + ".png", 5, 5, "c" + std::to_string(i)),
           report(Relation::DUPLICATE_OF, Grade::FACT, Direction::UNDETERMINED, "Same."));
  }
  EXPECT_EQ(investigate(subject.id)["findings"].size(), 401u);
}

// A has the lowest value, 1.0, but is not applicable. B and C tie at 8.0 and the earlier one wins,
// while D is applicable but was never measured and is passed over.
TEST(BestMeasurement, ChoosesTheFirstSmallestApplicableResidual) {
  const std::vector<Residual> residuals = {{"A", "", 1.0, 1.0, false}, {"B", "", 8.0, 1.0, true},
                                           {"C", "", 8.0, 1.0, true}, {"D", "", std::nullopt, std::nullopt, true}};
  EXPECT_EQ(best_measurement(residuals)->stage, "B");
  const std::vector<Residual> none = {{"A", "", 1.0, 1.0, false}};
  EXPECT_EQ(best_measurement(none), nullptr);
  // An unmeasured entry in first place must not become the value that later ones are compared
  // with.
  const std::vector<Residual> absent_first = {{"A", "", std::nullopt, std::nullopt, true}, {"B", "", 3.0, 1.0, true}};
  EXPECT_EQ(best_measurement(absent_first)->stage, "B");
}

// Matching is case-sensitive and anything unrecognised becomes UNKNOWN, so the reader's answer
// does not tell a stored "UNKNOWN" from a misspelt grade.
TEST(StoredGrade, ReadsOnlyTheFourNamesExactly) {
  EXPECT_EQ(parse_stored_grade("FACT"), Grade::FACT);
  EXPECT_EQ(parse_stored_grade("POSSIBLE"), Grade::POSSIBLE);
  EXPECT_EQ(parse_stored_grade("fact"), Grade::UNKNOWN);
  EXPECT_EQ(parse_stored_grade("UNKNOWN"), Grade::UNKNOWN);
  // The stored form of a direction has no underscores, unlike the CANDIDATE_IS_EARLIER used in the
  // report JSON.
  EXPECT_EQ(stored_direction_text(Direction::CANDIDATE_IS_EARLIER), "CANDIDATEISEARLIER");
}

}  // namespace
}  // namespace kelvoran
