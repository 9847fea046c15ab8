#pragma once
// One candidate found related to a subject: the stored relation's id, its relation and grade, the
// whole report and why the candidate was examined. Surveys and investigations list them.
#include <optional>
#include <string>
#include <vector>

#include "archaeology/artifact_view.hpp"
#include "archaeology/transform/transform_report.hpp"
#include "core/json_writer.hpp"

namespace kelvoran {

struct SurveyFinding {
  ArtifactView candidate;
  std::optional<std::string> relation_id;
  std::optional<Relation> relation;
  std::string relation_label;  // the relation's name as text (as stored, for a stored relation)
  Grade grade = Grade::UNKNOWN;
  std::string summary;
  TransformReport report;
  std::optional<std::string> prefilter_reason;
};

// The order findings are shown in: grade ordinal, then the best measurement's mean difference
// (+infinity when it has none, the largest finite double when nothing was measured), then the
// candidate's display name byte by byte. A distance that is not a number comes after every
// number, so the order is total. Returns <0, 0 or >0.
int compare_survey_findings(const SurveyFinding& a, const SurveyFinding& b);

void write_survey_finding(JsonWriter& writer, const SurveyFinding& finding);
// The entry "findings": the array in list order.
void write_findings_entry(JsonWriter& writer, const std::vector<SurveyFinding>& findings);

}  // namespace kelvoran
