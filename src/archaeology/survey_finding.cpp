/*
 * Ranks findings against one another and writes them as JSON. The comparison takes the grade
 * first, then a distance drawn from the report's cascade, then the display name, and moves on only
 * when the earlier criterion ties. The writers nest: the list entry opens an array and hands each
 * element to the single-finding writer in the order given, so any sorting has to happen before the
 * call.
 */
#include "archaeology/survey_finding.hpp"

#include <cmath>
#include <limits>

#include "archaeology/transform/transform_report_json.hpp"
#include "archaeology/transform/best_measurement.hpp"

namespace kelvoran {
namespace {

double finding_distance(const SurveyFinding& finding) {
  const Residual* best = best_measurement(finding.report.cascade);
  if (!best) return std::numeric_limits<double>::max();
  return best->mean_difference ? *best->mean_difference : std::numeric_limits<double>::infinity();
}

}  // namespace

int compare_survey_findings(const SurveyFinding& a, const SurveyFinding& b) {
  if (a.grade != b.grade) return static_cast<int>(a.grade) < static_cast<int>(b.grade) ? -1 : 1;
  const double da = finding_distance(a);
  const double db = finding_distance(b);
  // A distance that is not a number sorts after every number, so the order stays total.
  if (std::isnan(da) || std::isnan(db)) {
    // When both distances are not a number, neither side wins here and the name decides, just as
    // it does for two equal distances.
    if (std::isnan(da) != std::isnan(db)) return std::isnan(da) ? 1 : -1;
  } else if (da < db) {
    return -1;
  } else if (db < da) {
    return 1;
  }
  const int names = a.candidate.display_name.compare(b.candidate.display_name);
  return names < 0 ? -1 : (names > 0 ? 1 : 0);
}

void write_survey_finding(JsonWriter& w, const SurveyFinding& f) {
  w.begin_object();
  w.key("candidate");
  write_artifact_view(w, f.candidate);
  w.key("relation_id");
  w.optional_string(f.relation_id);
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
  w.optional_string(f.prefilter_reason);
  w.end_object();
}

void write_findings_entry(JsonWriter& w, const std::vector<SurveyFinding>& findings) {
  w.key("findings");
  w.begin_array();
  for (const auto& finding : findings) write_survey_finding(w, finding);
  w.end_array();
}

}  // namespace kelvoran
