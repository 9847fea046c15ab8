// The memory search over a real archive: byte identity, measured and unverifiable verdicts,
// the scope filter, cancel during the examination and the report's JSON.
#include <gtest/gtest.h>

#include <map>

#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "media_archive.hpp"
#include "memory/first_pass.hpp"
#include "memory/index/visual_index.hpp"
#include "memory/memory_search.hpp"
#include "memory_fixture.hpp"

namespace kelvoran::testing {
namespace {

// Runs the real search over a real archive and index, but answers each examination from a table
// instead of comparing pixels. A test records its images first, then sets the examinations it
// wants, then searches.
struct SearchTest : ::testing::Test {
  MediaArchive media;
  const Database& db = *media.state()->database;
  std::atomic<bool> cancel{false};
  // Never cleared between searches, so a test that reads it by position or count should search
  // once.
  std::vector<MemoryProgress> progress;
  std::map<std::string, CandidateExamination> examinations;  // by content hash; default: a seeded report
  std::function<void(const MemoryProgress&)> on_progress;

  // A recorded, indexed image version; returns its content hash.
  std::string record(uint32_t seed) {
    const std::string hash = media.content_hash_of(media.add_version(distinct_png(seed), "png"));
    // Comparing text rather than a flag puts the error's own words into the failure.
    EXPECT_EQ(outcome(index_content(db, *media.state()->store, hash)), "indexed");
    return hash;
  }
  std::string project_of(const std::string& hash) {
    auto lock = lock_database(db);
    // Takes the first row found, which is enough while each test image is recorded in one project.
    auto q = lock.prepare("SELECT f.project_id FROM snapshots s JOIN files f ON f.id = s.file_id WHERE s.content_hash = ?1");
    EXPECT_TRUE(q && q->bind_text(1, hash) && *q->step());
    return q->column_text(0);
  }
  MemorySubject subject_of(const std::string& hash) {
    auto lock = lock_database(db);
    // The fingerprint is the one stored in the index, so the content must have been indexed before
    // it can be a subject.
    auto text = read_stored_fingerprint(lock, hash);
    EXPECT_TRUE(text && *text);
    return MemorySubject{"art_subject", hash, *parse_fingerprint(**text)};
  }
  MemorySearchReport search(const MemorySubject& subject, const MemoryScope& scope = {}) {
    auto report = run_memory_search(
        db, subject, scope, cancel,
        [&](const MemoryProgress& p) {
          // Stored before the hook runs, so the report on which a test cancels is itself in the
          // list.
          progress.push_back(p);
          if (on_progress) on_progress(p);
        },
        [&](const std::string& hash) -> Result<CandidateExamination> {
          // Contents without an entry get a FACT report. The cause beside it has no effect while a
          // report is present: such a candidate still comes out as MEASURED.
          if (auto found = examinations.find(hash); found != examinations.end()) return found->second;
          TransformReport seeded;
          seeded.grade = Grade::FACT;
          seeded.relation = Relation::RESIZED_FROM;
          seeded.summary = "seeded";
          return CandidateExamination{seeded, UnverifiableCause::RELEASED};
        });
    EXPECT_TRUE(report) << report.error().display();
    // On failure an empty report lets the test go on to its own checks after the error has been
    // shown.
    return report ? *report : MemorySearchReport{};
  }
};

TEST_F(SearchTest, AnEmptyIndexFindsNothingAndReportsTwoPhases) {
  // No content has this hash and the fingerprint is left at its defaults; with no rows to compare,
  // neither matters.
  const MemorySearchReport r = search(MemorySubject{"art_x", std::string(64, 'a'), {}});
  EXPECT_TRUE(r.matches.empty());
  EXPECT_EQ(r.accounting.corpus_size, 0u);
  EXPECT_EQ(r.coverage_note, std::nullopt);
  // With no candidates there is no EXAMINING report, so the second one is the last.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].phase, "READING THE INDEX");
  EXPECT_EQ(progress[1].phase, "NARROWING");
  EXPECT_EQ(progress[1].total, 0u);
  EXPECT_EQ(r.scope_statement, "Searched every project KELVORAN has recorded.");
}

TEST_F(SearchTest, TheSubjectsOwnBytesAreAByteIdentityAndAMeasuredFactIsOnlyInferred) {
  const std::string own = record(0);
  const std::string other = record(1);
  const MemorySearchReport r = search(subject_of(own));
  ASSERT_EQ(r.matches.size(), 2u);
  const MemoryMatch& first = r.matches[0];
  EXPECT_EQ(first.content_hash, own);
  EXPECT_EQ(first.verdict.basis, MatchBasis::BYTE_IDENTITY);
  EXPECT_EQ(first.verdict.grade, Grade::FACT);
  EXPECT_EQ(first.verdict.relation, Relation::DUPLICATE_OF);
  // Equal hashes settle the matter without an examination, so there is no report to carry, and
  // only the other image counts as a cascade comparison below.
  EXPECT_FALSE(first.verdict.report);
  EXPECT_EQ(first.verdict.reduction_reason, "The recorded content has the same SHA-256 as this image.");
  EXPECT_EQ(first.verdict.reduction_strength, 1.0);
  const MemoryMatch& second = r.matches[1];
  EXPECT_EQ(second.content_hash, other);
  EXPECT_EQ(second.verdict.basis, MatchBasis::MEASURED);
  // The seeded examination says FACT, but the verdict on a measured match is lowered to INFERRED;
  // only equal bytes earn FACT here.
  EXPECT_EQ(second.verdict.grade, Grade::INFERRED);
  EXPECT_EQ(second.verdict.relation, Relation::RESIZED_FROM);
  ASSERT_TRUE(second.verdict.report);
  EXPECT_EQ(second.verdict.report->grade, Grade::FACT);  // the report itself still says FACT
  EXPECT_EQ(r.accounting.cascade_comparisons, 1u);
  EXPECT_EQ(first.anchor.project_name, "p0");
  EXPECT_EQ(first.occurrence_total, 1);
  const Json json = memory_search_report_json(r);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // Compares the order as well as the names, so moving a field in the report's JSON fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"artifact_id", "scope_statement", "matches", "ranking", "accounting",
                                            "coverage_note", "memory_version"}));
  EXPECT_EQ(json["matches"][0]["verdict"]["basis"], "BYTE_IDENTITY");
  EXPECT_EQ(json["matches"][1]["verdict"]["report"]["grade"], "FACT");
  EXPECT_EQ(json["ranking"].size(), 2u);
}

TEST_F(SearchTest, ACorruptCandidateIsUnverifiableAndTheSearchGoesOn) {
  const std::string own = record(0);
  const std::string corrupt = record(1);
  const std::string released = record(2);
  record(3);
  // Without a report the cause decides the sentence given to the reader, so the two candidates
  // differ only in that.
  examinations[corrupt] = CandidateExamination{std::nullopt, UnverifiableCause::CORRUPT};
  examinations[released] = CandidateExamination{std::nullopt, UnverifiableCause::RELEASED};
  const MemorySearchReport r = search(subject_of(own));
  // One byte identity, one measured match and two unverifiable ones make four: a candidate that
  // cannot be examined is kept and counted apart, not dropped.
  ASSERT_EQ(r.matches.size(), 4u);
  EXPECT_EQ(r.accounting.unverifiable, 2u);
  EXPECT_EQ(r.accounting.cascade_comparisons, 1u);
  // The pointers lead into the report's own list, so they hold only while it lives unchanged.
  // Looking up by hash avoids relying on the order of the two unverifiable matches.
  std::map<std::string, const MemoryMatch*> by_hash;
  for (const auto& m : r.matches) by_hash[m.content_hash] = &m;
  EXPECT_EQ(by_hash[corrupt]->verdict.basis, MatchBasis::UNVERIFIABLE);
  EXPECT_EQ(by_hash[corrupt]->verdict.grade, Grade::UNKNOWN);
  EXPECT_EQ(by_hash[corrupt]->verdict.unavailable,
            "The recorded content's stored bytes do not hash to the identity they are stored under. Pixel-level "
            "analysis is unavailable for it.");
  EXPECT_EQ(by_hash[released]->verdict.unavailable,
            "The recorded content was released by a retention policy. Pixel-level analysis is unavailable for it.");
  EXPECT_EQ(r.matches.back().verdict.grade, Grade::UNKNOWN);  // unverifiable matches rank last
}

TEST_F(SearchTest, TheScopeFiltersWhereContentWasRecorded) {
  const std::string own = record(0);
  record(1);
  const MemoryScope none{MemoryScope::Kind::PROJECTS, {}};
  const MemorySearchReport empty = search(subject_of(own), none);
  EXPECT_TRUE(empty.matches.empty());
  // Both images pass the signal stage although no project is selected, so the scope takes effect
  // after it and this count does not depend on the scope.
  EXPECT_EQ(empty.accounting.signal_survivors, 2u);
  EXPECT_EQ(empty.scope_statement, "No project was selected, so nothing was searched.");
  // The second image was recorded in another project and drops out. The unknown identifier is no
  // error and adds no name to the statement.
  const MemorySearchReport only_first =
      search(subject_of(own), MemoryScope{MemoryScope::Kind::PROJECTS,
                                          {project_of(own), "prj_missing"}});
  ASSERT_EQ(only_first.matches.size(), 1u);
  EXPECT_EQ(only_first.matches[0].content_hash, own);
  EXPECT_EQ(only_first.scope_statement, "Searched only: p0. Content recorded in other projects was not examined.");
}

TEST_F(SearchTest, ACancelAtTheFourthExaminationKeepsTheThreeMatchesBefore) {
  const std::string own = record(0);
  // Five more images make six candidates, positions 0 to 5.
  for (uint32_t i = 1; i < 6; ++i) record(i);
  on_progress = [&](const MemoryProgress& p) {
    // The flag goes up while position 2 is being reported. That candidate is still finished, so
    // positions 0, 1 and 2 give the three matches, and 3 to 5 are never taken up.
    if (p.phase == "EXAMINING" && p.done == 2) cancel = true;  // seen before position 3 is taken up
  };
  const MemorySearchReport r = search(subject_of(own));
  EXPECT_TRUE(r.accounting.cancelled);
  EXPECT_EQ(r.matches.size(), 3u);
  EXPECT_EQ(r.ranking.size(), 3u);
  ASSERT_TRUE(r.coverage_note);
  // A result of 0 means the note begins with these words; what follows them is left open.
  EXPECT_EQ(r.coverage_note->rfind("The search was stopped before it finished", 0), 0u);
  EXPECT_EQ(progress.back().phase, "EXAMINING");
  // No progress is reported after the cancel, so the last entry is still the one that raised it.
  EXPECT_EQ(progress.back().done, 2u);
}

}  // namespace
}  // namespace kelvoran::testing
