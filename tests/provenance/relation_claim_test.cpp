// Explanations of a stored relation between two artifacts: the measurements and deductions read
// back from its stored report, its version, and its two inputs checked now.
#include "archaeology/transform/transform_report_json.hpp"
#include "explanation_fixture.hpp"

namespace kelvoran {
namespace {

using testing::ExplanationArchive;

// Stores one relation between two artifacts and checks how its explanation is put together. The
// report text in the evidence column gives the measurements and deductions, the relation's own
// columns give the conclusion, and the two content hashes are checked against the store at the
// time of asking. `measured_report` makes the report, the fixture's constructor makes the two
// artifacts, and `relate` writes the row that joins them, which has to exist before `explain` is
// called. The later tests vary the version, the evidence or the artifacts to show what still
// stands without them.
TransformReport measured_report() {
  TransformReport r;
  // RAW has both residuals, shown as "mean 3.14/255, 7.0%" with two decimals and one. GEOMETRY has
  // none and must read "not measured" rather than zero.
  r.cascade = {{"RAW", "as decoded", 3.14159, 7.0, true}, {"GEOMETRY", "no turn needed", std::nullopt, std::nullopt, false}};
  Hypothesis brighter;
  brighter.kind = TransformKind::BRIGHTNESS_ADJUSTED;
  brighter.grade = Grade::INFERRED;
  brighter.headline = "Brightness was raised";
  // Label and value become one input, "mean shift: +12.0"; the third text does not appear in the
  // deduction.
  brighter.evidence = {{"mean shift", "+12.0", "after alignment"}, {"tone curve", "monotone", "fitted"}};
  Hypothesis bare;
  bare.kind = TransformKind::RESIZED;
  bare.grade = Grade::POSSIBLE;
  bare.headline = "Maybe resized";
  r.hypotheses = {brighter, bare};
  r.relation = Relation::RESIZED_FROM;
  r.grade = Grade::INFERRED;
  r.direction = Direction::CANDIDATE_IS_EARLIER;
  r.summary = "a resize";
  r.subject.width = 640;
  r.subject.height = 480;
  // Against the candidate's aHash of zeros, each of the 16 hex digits differs in 4 bits, so the
  // distance is 64. The two dHashes are equal and give 0.
  r.subject.ahash = "ffffffffffffffff";
  r.subject.dhash = "0123456789abcdef";
  r.subject.phash = "00000000000000ff";
  r.candidate.width = 320;
  r.candidate.height = 240;
  r.candidate.ahash = "0000000000000000";
  r.candidate.dhash = "0123456789abcdef";
  r.candidate.phash = "";
  r.analysis_version = 1;
  return r;
}

class RelationClaim : public ::testing::Test {
 protected:
  RelationClaim() {
    subject_hash = fx.archive.put_recorded("subject bytes");
    candidate_hash = std::string(64, 'c');  // analysed only: never in the store
    // The instants 111 and 222 come back as the `at` of the two artifact records.
    subject = fx.add_artifact(subject_hash, "ARCHIVED", "subject.png", std::nullopt, 111);
    candidate = fx.add_artifact(candidate_hash, "ANALYSED", "candidate.png", "/home/someone/candidate.png", 222);
  }

  std::string relate(const std::string& evidence, int64_t version = 1) {
    auto lock = lock_database(fx.archive.db());
    // No column names are given, so the values have to follow the table's own order. The last,
    // 333, comes back as the `at` of the relation record.
    auto stmt = lock.prepare(
        "INSERT INTO artifact_relations VALUES ('rel_1', ?1, ?2, 'RESIZED_FROM', 'INFERRED', 'CANDIDATEISEARLIER', "
        "'stored sentence', ?3, ?4, 333)");
    // The chain stops at the first step that fails, so a statement that was not prepared is never
    // used.
    EXPECT_TRUE(stmt && stmt->bind_text(1, subject) && stmt->bind_text(2, candidate) && stmt->bind_text(3, evidence) &&
                stmt->bind_int(4, version) && stmt->execute());
    return "rel_1";
  }

  ExplanationArchive fx;
  std::string subject_hash, candidate_hash, subject, candidate;
};

TEST_F(RelationClaim, TakesTheStoredReportApartIntoMeasurementsAndDeductions) {
  const std::string id = relate(serialize_transform_report(measured_report()));
  auto e = fx.explain(ClaimKind::RELATION, id);
  ASSERT_TRUE(e) << e.error().display();
  // One entry for each cascade stage, then the three hashes, then the dimensions: 2 + 3 + 1 = 6.
  const std::vector<Measurement> measurements = {
      {"residual at RAW", "mean 3.14/255, 7.0% of frame moved", "both images, normalised for this stage", "as decoded"},
      {"residual at GEOMETRY", "not measured", "both images, normalised for this stage", "no turn needed"},
      {"aHash distance", "64 of 64 bits", "aHash of each decoded image",
       "Hamming distance between two 64-bit perceptual hashes. A distance, not a likelihood."},
      {"dHash distance", "0 of 64 bits", "dHash of each decoded image",
       "Hamming distance between two 64-bit perceptual hashes. A distance, not a likelihood."},
      {"pHash distance", "64 of 64 bits", "pHash of each decoded image",
       "Hamming distance between two 64-bit perceptual hashes. A distance, not a likelihood."},
      {"dimensions", "640x480 against 320x240", "each container header", "read from the file's own structure"},
  };
  EXPECT_EQ(e->measurements, measurements);
  // One entry for each hypothesis in report order, then a CONCLUDE that counts them.
  const std::vector<Deduction> deductions = {
      {"BRIGHTNESSADJUSTED", {"mean shift: +12.0", "tone curve: monotone"}, "Brightness was raised", Grade::INFERRED},
      {"RESIZED", {}, "Maybe resized", Grade::POSSIBLE},
      {"CONCLUDE", {"2 surviving hypotheses"}, "RESIZED_FROM (CANDIDATEISEARLIER)", Grade::INFERRED},
  };
  EXPECT_EQ(e->deductions, deductions);
  const std::vector<ProvenanceRecord> records = {
      {RecordKind::ARTIFACT, subject, "KELVORAN was shown subject.png and measured it. Custody: ARCHIVED.", 111},
      {RecordKind::ARTIFACT, candidate, "KELVORAN was shown candidate.png and measured it. Custody: ANALYSED.", 222},
      {RecordKind::RELATION, "rel_1", "This conclusion was recorded by archaeology version 1.", 333},
  };
  EXPECT_EQ(e->records, records);
  EXPECT_EQ(e->headline, "subject.png, RESIZED_FROM, candidate.png");
  EXPECT_EQ(e->level, EvidenceLevel::DEDUCTION);
  EXPECT_EQ(e->grade, Grade::INFERRED);
  EXPECT_EQ(e->currency, (Currency{CurrencyState::CURRENT, 1, 0, 0}));
  ASSERT_EQ(e->inputs.size(), 2u);
  EXPECT_EQ(e->inputs[0], (ExplanationInput{subject_hash, "SUBJECT", IntegrityState::verified(13), {ReachKind::OBJECT_STORE, ""}}));
  // Only analysed, its file still where it was found: reachable there, yet missing here.
  EXPECT_EQ(e->inputs[1], (ExplanationInput{candidate_hash, "CANDIDATE", IntegrityState::missing(),
                                            {ReachKind::ANALYSED_SOURCE, "candidate.png"}}));
  EXPECT_EQ(e->reproducible.because, (std::vector<std::string>{"cccccccccccc\u2026, the bytes are gone"}));
  // Three for the relation and its two artifacts, one ledger lookup for the subject, and two for
  // the candidate, whose missing object adds an artifact lookup.
  EXPECT_EQ(e->accounting.queries_performed, 3u + 1u + 2u);
  // These are the subject's 13 bytes; the missing candidate adds none.
  EXPECT_EQ(e->accounting.bytes_hashed, 13u);
  EXPECT_EQ(e->statement,
            "This is a deduction: a deterministic rule applied to measurements over two images. It remains the "
            "conclusion that was reached and recorded. Whether it can be independently reproduced now is a separate "
            "question, answered above, and the answer does not change what was concluded.");
  const Json json = Json::parse(serialize_provenance_explanation(*e));
  EXPECT_EQ(json["claim"].dump(), R"({"kind":"RELATION","id":"rel_1"})");
  EXPECT_EQ(json["deductions"][1].dump(), R"({"rule":"RESIZED","inputs":[],"result":"Maybe resized","grade":"POSSIBLE"})");
}

TEST_F(RelationClaim, ARelationOfAnotherVersionIsSupersededAndKeepsWhatWasStored) {
  TransformReport one = measured_report();
  // Leaves the brightness hypothesis alone, so the count in CONCLUDE has to turn singular.
  one.hypotheses.resize(1);
  // Only the column says 2; the report inside still says 1, and the explanation goes by the
  // column.
  const std::string id = relate(serialize_transform_report(one), 2);
  auto e = fx.explain(ClaimKind::RELATION, id);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->currency, (Currency{CurrencyState::SUPERSEDED, 0, 2, 1}));
  EXPECT_EQ(Json::parse(serialize_provenance_explanation(*e))["currency"].dump(),
            R"({"state":"SUPERSEDED","recorded":2,"current":1})");
  EXPECT_EQ(e->records[2].statement, "This conclusion was recorded by archaeology version 2.");
  EXPECT_EQ(e->measurements.size(), 6u);
  ASSERT_EQ(e->deductions.size(), 2u);
  EXPECT_EQ(e->deductions[1].inputs, (std::vector<std::string>{"1 surviving hypothesis"}));
  EXPECT_EQ(e->grade, Grade::INFERRED);
}

TEST_F(RelationClaim, EvidenceThatIsNoReportLeavesOnlyTheConclusion) {
  const std::string id = relate("garbage");
  auto e = fx.explain(ClaimKind::RELATION, id);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_TRUE(e->measurements.empty());
  // Relation, direction and grade come from the row's columns, so they outlive a report that
  // cannot be read; the hypothesis count falls to 0.
  EXPECT_EQ(e->deductions, (std::vector<Deduction>{{"CONCLUDE", {"0 surviving hypotheses"},
                                                    "RESIZED_FROM (CANDIDATEISEARLIER)", Grade::INFERRED}}));
  EXPECT_EQ(e->records.size(), 3u);
}

TEST_F(RelationClaim, ARelationWhoseArtifactIsGoneIsNotFoundNamingIt) {
  // With foreign keys enforced, SQLite would refuse relations that point at artifacts that do not
  // exist, so the check is off for the two inserts. Switching it on again does not examine rows
  // already there.
  fx.archive.exec("PRAGMA foreign_keys = OFF");
  fx.archive.exec("INSERT INTO artifact_relations VALUES ('rel_2', 'art_gone', '" + candidate +
                  "', 'DERIVED_FROM', 'POSSIBLE', 'UNDETERMINED', 's', 'garbage', 1, 1)");
  fx.archive.exec("INSERT INTO artifact_relations VALUES ('rel_3', '" + subject +
                  "', 'art_also_gone', 'DERIVED_FROM', 'POSSIBLE', 'UNDETERMINED', 's', 'garbage', 1, 1)");
  fx.archive.exec("PRAGMA foreign_keys = ON");
  // rel_2 lacks its subject and rel_3 its candidate, so both sides are tried, and the message
  // names the artifact rather than the relation.
  EXPECT_EQ(fx.explain(ClaimKind::RELATION, "rel_2").error().display(), "artifact art_gone not found");
  EXPECT_EQ(fx.explain(ClaimKind::RELATION, "rel_3").error().display(), "artifact art_also_gone not found");
}

}  // namespace
}  // namespace kelvoran
