#include "archaeology/survey_finding.hpp"

#include <limits>

#include "archaeology/transform/transform_report_json.hpp"
#include "memory/ranking/best_measurement.hpp"

namespace kelvoran {
namespace {

double finding_distance(const SurveyFinding& finding) {
  const Residual* best = best_measurement(finding.report.cascade);
  if (!best) return std::numeric_limits<double>::max();
  return best->mean_difference ? *best->mean_difference : std::numeric_limits<double>::infinity();
}

void optional_text(JsonWriter& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

int compare_survey_findings(const SurveyFinding& a, const SurveyFinding& b) {
  if (a.grade != b.grade) return static_cast<int>(a.grade) < static_cast<int>(b.grade) ? -1 : 1;
  const double da = finding_distance(a);
  const double db = finding_distance(b);
  if (da < db) return -1;
  if (db < da) return 1;  // NaN compares neither way: equal
  const int names = a.candidate.display_name.compare(b.candidate.display_name);
  return names < 0 ? -1 : (names > 0 ? 1 : 0);
}

void write_survey_finding(JsonWriter& w, const SurveyFinding& f) {
  w.begin_object();
  w.key("candidate");
  write_artifact_view(w, f.candidate);
  w.key("relation_id");
  optional_text(w, f.relation_id);
  serialize_relation_entry(w, f.relation);
  w.key("relation_label");
  w.string(f.relation_label);
  w.key("grade");
  serialize_grade(w, f.grade);
  w.key("summary");
  w.string(f.summary);
  w.key("report");
  write_transform_report(w, f.report);
  w.key("prefilter_reason");
  optional_text(w, f.prefilter_reason);
  w.end_object();
}

void write_findings_entry(JsonWriter& w, const std::vector<SurveyFinding>& findings) {
  w.key("findings");
  w.begin_array();
  for (const auto& finding : findings) write_survey_finding(w, finding);
  w.end_array();
}

}  // namespace kelvoran
