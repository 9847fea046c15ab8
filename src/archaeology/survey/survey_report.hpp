#pragma once
// What a survey of source folders answers: the subject, the findings, the account of the sweep
// and its notes; and the progress it reports while it runs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archaeology/artifact_view.hpp"
#include "archaeology/survey_finding.hpp"

namespace kelvoran {

// The account of the walk: everything looked at and set aside.
struct SweepStats {
  std::vector<std::string> roots;  // exactly as the call gave them
  std::uint64_t files_seen = 0;
  std::uint64_t files_opened = 0;
  std::uint64_t files_fingerprinted = 0;
  std::uint64_t skipped_by_extension = 0;
  std::uint64_t skipped_too_large = 0;
  std::uint64_t skipped_unreadable = 0;
  std::uint64_t skipped_undecodable = 0;
  std::uint64_t bytes_read = 0;
  std::uint64_t passed_prefilter = 0;
  bool truncated = false;
  std::optional<std::string> truncation_reason;
  bool cancelled = false;
  std::uint64_t elapsed_ms = 0;  // the walk and the candidate order, not the analysis
};

struct SurveyReport {
  ArtifactView subject;
  std::vector<SurveyFinding> findings;
  SweepStats sweep;
  std::optional<std::string> results_note;
  std::uint32_t analysis_version = 0;
};

// The payload of "kelvoran://survey-progress".
struct SurveyProgress {
  std::string phase;  // "SWEEPING", "ANALYSING" or "CANCELLED"
  std::uint64_t files_seen = 0;
  std::uint64_t files_fingerprinted = 0;
  std::uint64_t candidates = 0;
  std::uint64_t bytes_read = 0;
  std::optional<std::string> current;
};

inline constexpr const char* kSurveyProgressEvent = "kelvoran://survey-progress";

std::string serialize_survey_report(const SurveyReport& report);
std::string serialize_survey_progress(const SurveyProgress& progress);

}  // namespace kelvoran
