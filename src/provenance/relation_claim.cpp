// A stored relation between two artifacts: what was recorded (both images shown, the conclusion
// stored by an archaeology version), what was measured (read back from the stored report, never
// measured again) and what was deduced (one deduction per hypothesis, then the conclusion).
#include <fmt/format.h>

#include <algorithm>

#include "archaeology/artifact_registry.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/transform/number_text.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "archaeology/fingerprint/fingerprint_similarity.hpp"
#include "provenance/claim_basis.hpp"

namespace kelvoran {
namespace {

// The same text goes out with each relation whatever its grade or direction, so it must not
// mention anything that depends on the stored record.
constexpr const char* kRelationStatement =
    "This is a deduction: a deterministic rule applied to measurements over two images. It remains the conclusion "
    "that was reached and recorded. Whether it can be independently reproduced now is a separate question, answered "
    "above, and the answer does not change what was concluded.";

// The kind's name without underscores: BRIGHTNESS_ADJUSTED is the rule BRIGHTNESSADJUSTED.
std::string rule_name(TransformKind kind) {
  std::string rule(transform_kind_name(kind));
  // std::remove only moves the kept characters forward and returns the new logical end; erase then
  // cuts off the leftover tail.
  rule.erase(std::remove(rule.begin(), rule.end(), '_'), rule.end());
  return rule;
}

// Both figures must be present, since one without the other still reads "not measured". A mean of
// 4.25 and a percentage of 12.5 give "mean 4.25/255, 12.5% of frame moved". The note is passed on
// in either case.
Measurement residual_measurement(const Residual& residual) {
  std::string value = "not measured";
  if (residual.mean_difference && residual.difference_percent) {
    value = fmt::format("mean {}/255, {}% of frame moved", fixed_text(*residual.mean_difference, 2),
                        fixed_text(*residual.difference_percent, 1));
  }
  return {"residual at " + residual.stage, std::move(value), "both images, normalised for this stage", residual.note};
}

// The distance is worked out from the two hash texts kept in the report, so neither image has to
// be decoded again. It runs from 0, identical hashes, to 64, each bit different.
Measurement hash_measurement(const char* name, const std::string& subject, const std::string& candidate) {
  return {fmt::format("{} distance", name), fmt::format("{} of 64 bits", perceptual_hash_distance(subject, candidate)),
          fmt::format("{} of each decoded image", name),
          "Hamming distance between two 64-bit perceptual hashes. A distance, not a likelihood."};
}

// Residuals keep the order of the cascade, then come the three hash distances and the dimensions.
// An empty cascade therefore still yields four measurements.
std::vector<Measurement> report_measurements(const TransformReport& report) {
  std::vector<Measurement> out;
  for (const auto& residual : report.cascade) out.push_back(residual_measurement(residual));
  out.push_back(hash_measurement("aHash", report.subject.ahash, report.candidate.ahash));
  out.push_back(hash_measurement("dHash", report.subject.dhash, report.candidate.dhash));
  out.push_back(hash_measurement("pHash", report.subject.phash, report.candidate.phash));
  out.push_back({"dimensions",
                 fmt::format("{}x{} against {}x{}", report.subject.width, report.subject.height, report.candidate.width,
                             report.candidate.height),
                 "each container header", "read from the file's own structure"});
  return out;
}

// Each evidence line becomes one input, so a label "scale" with the value "0.5" reads "scale:
// 0.5". A hypothesis without evidence gives a deduction with no inputs, still carrying its own
// headline and grade.
Deduction hypothesis_deduction(const Hypothesis& hypothesis) {
  Deduction d{rule_name(hypothesis.kind), {}, hypothesis.headline, hypothesis.grade};
  for (const auto& line : hypothesis.evidence) d.inputs.push_back(line.label + ": " + line.value);
  return d;
}

ProvenanceRecord artifact_record(const Artifact& artifact) {
  return {RecordKind::ARTIFACT, artifact.id,
          fmt::format("KELVORAN was shown {} and measured it. Custody: {}.", artifact.display_name,
                      custody_text(artifact.custody)),
          artifact.discovered_at};
}

// Takes a lock of its own for this one read. relation_basis ends the scope of its lock before
// calling here, so the two are not held together.
Result<Artifact> load_artifact_alone(const ProvenanceExplainer& explainer, const std::string& id) {
  explainer.database().count_query();
  const DatabaseLock lock = lock_database(explainer.database());
  return load_artifact(lock, id);
}

}  // namespace

// A relation that does not exist, or an artifact that fails to load, ends the call with an error.
// A report that cannot be read does not; it only leaves the basis with fewer measurements and
// deductions.
Result<ClaimBasis> relation_basis(const ProvenanceExplainer& explainer, const std::string& relation_id) {
  // Declared outside the block so that the row outlives the lock it was read under. The reference
  // `relation` points into it, so it must stay untouched until the function returns.
  std::optional<RelationRecord> stored;
  {
    explainer.database().count_query();
    const DatabaseLock lock = lock_database(explainer.database());
    KV_ASSIGN(found, load_relation(lock, relation_id));
    stored = std::move(found);
  }
  if (!stored) return fail(not_found("relation " + relation_id));
  const RelationRecord& relation = *stored;
  KV_ASSIGN(subject, load_artifact_alone(explainer, relation.subject_id));
  KV_ASSIGN(candidate, load_artifact_alone(explainer, relation.candidate_id));

  ClaimBasis basis;
  // One relation and two artifacts. Keep this equal to the number of count_query calls made on
  // this path.
  basis.lookups = 3;
  ProvenanceExplanation& e = basis.explanation;
  // Evidence that is not a report is no failure: the conclusion stands on its own record.
  const auto report = deserialize_transform_report(relation.evidence);
  // Without a report the count is 0 and the conclusion below is the only deduction.
  const size_t hypotheses = report ? report->hypotheses.size() : 0;
  if (report) {
    e.measurements = report_measurements(*report);
    for (const auto& hypothesis : report->hypotheses) e.deductions.push_back(hypothesis_deduction(hypothesis));
  }
  // Added after the loop, so the conclusion follows the hypotheses it rests on. Its text and grade
  // come from the stored relation and are not worked out again from the report.
  e.deductions.push_back({"CONCLUDE",
                          {counted(hypotheses, "surviving hypothesis", "surviving hypotheses")},
                          relation.relation + " (" + relation.direction + ")",
                          relation.grade});
  basis.inputs.push_back({subject.content_hash, "SUBJECT"});
  basis.inputs.push_back({candidate.content_hash, "CANDIDATE"});
  e.records.push_back(artifact_record(subject));
  e.records.push_back(artifact_record(candidate));
  e.records.push_back({RecordKind::RELATION, relation.id,
                       fmt::format("This conclusion was recorded by archaeology version {}.", relation.analysis_version),
                       relation.created_at});
  e.headline = subject.display_name + ", " + relation.relation + ", " + candidate.display_name;
  e.level = EvidenceLevel::DEDUCTION;
  e.grade = relation.grade;
  // Sets the version stored with the relation against the one built into this program, so the
  // currency can change after an upgrade although the record has not.
  e.currency = Currency::against(static_cast<uint32_t>(relation.analysis_version), ARCHAEOLOGY_VERSION);
  e.statement = kRelationStatement;
  return basis;
}

}  // namespace kelvoran
