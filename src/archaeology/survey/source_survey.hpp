#pragma once
// The survey of source folders: which files in the folders the user chose are related to one
// artifact. The walk opens every image-like file, fingerprints it (from the FINGERPRINT cache
// when its content was measured before) and keeps what passes the first pass; the most
// promising candidates become ANALYSED artifacts and are compared with the subject. Nothing is
// ever written into the swept folders and nothing found is archived.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archaeology/artifact_registry.hpp"
#include "archaeology/survey/survey_report.hpp"
#include "core/cancel_watch.hpp"
#include "core/shell_port.hpp"

namespace kelvoran {

inline constexpr std::uint64_t kSurveyRootLimit = 1000;
inline constexpr std::uint64_t kSurveyFileLimit = 20000;
inline constexpr std::uint64_t kSurveyProgressInterval = 64;
inline constexpr std::size_t kSurveyAnalysisLimit = 60;
inline constexpr std::size_t kSurveyResultLimit = 40;

using SurveyProgressSender = std::function<void(const SurveyProgress&)>;

struct SurveyOptions {
  // Threads that read and fingerprint the files the walk opens; 0: one per usable processor.
  // With 1 every file is examined on the survey's own thread. The report is the same either way.
  std::size_t workers = 0;
  // Bytes of files read and not yet fingerprinted, at most.
  std::uint64_t byte_budget = std::uint64_t{1} << 30;
  // Called at every look at the cancel flag inside a file's examination or a candidate's
  // analysis (between read pieces, cascade stages, alignment levels), from the thread looking.
  CancelWatch::Look on_cancel_look;
};

// Lowers `cancel` first (a cancel raised earlier is lost), then watches it. Fails only when the
// subject cannot be loaded or has no usable fingerprint; everything that goes wrong with one
// file or one candidate is counted or passed over.
Result<SurveyReport> sweep_sources(const ArtifactRegistry& registry, std::string_view artifact_id,
                                   const std::vector<std::string>& roots, std::atomic<bool>& cancel,
                                   const SurveyProgressSender& progress, const SurveyOptions& options = {});

// Sends "kelvoran://survey-progress"; a failed delivery is logged at debug level and forgotten.
void emit_survey_progress(ShellPort& shell, const SurveyProgress& progress);

// The extension the sweep filters by: the final component's text after its last '.', ASCII
// lower-cased; none when the name has no '.' or only a leading one.
std::optional<std::string> swept_extension(const std::string& path);
bool is_swept_extension(std::string_view lowercase_extension);

}  // namespace kelvoran
