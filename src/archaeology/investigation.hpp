#pragma once
// Everything KELVORAN can say about one artifact in one reply: the artifact, whether its content
// was watched in a project, its container report and fingerprint, the stored relations in which it
// is the subject, and the trail of states reconstructed from them. Reads only; measures nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/artifact_view.hpp"
#include "archaeology/container/container_report.hpp"
#include "archaeology/fingerprint/fingerprint.hpp"
#include "archaeology/survey_finding.hpp"
#include "database/database.hpp"

namespace kelvoran {

struct InvestigationProvenance {
  bool observed_locally = false;
  std::optional<std::string> project_id;
  std::int64_t recorded_events = 0;
  std::string statement;
};

struct TrailStage {
  std::uint32_t index = 0;
  std::string label;
  Grade grade = Grade::UNKNOWN;
  std::string detail;
  std::optional<std::string> artifact_id;  // none for a state no file was seen in
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<TransformKind> kind;  // the transformation that makes a reconstructed step
  std::vector<EvidenceLine> evidence;
  bool position_is_evidenced = true;
};

struct InvestigationTrail {
  std::string subject_id;
  std::vector<TrailStage> stages;  // earliest first, the subject last
  bool order_is_evidenced = true;
  std::string caveat;
};

struct Investigation {
  ArtifactView artifact;
  InvestigationProvenance provenance;
  ContainerReport container;
  Fingerprint fingerprint;
  std::vector<SurveyFinding> findings;
  InvestigationTrail trail;
};

Result<Investigation> build_investigation(const Database& database, std::string_view artifact_id);

// The trail of a subject (its view's dimensions) from its findings, in finding order.
InvestigationTrail reconstruct_trail(const Artifact& subject, const std::vector<SurveyFinding>& findings);

void serialize_trail(JsonWriter& writer, const InvestigationTrail& trail);  // the entry "trail"
std::string serialize_investigation(const Investigation& investigation);

}  // namespace kelvoran
