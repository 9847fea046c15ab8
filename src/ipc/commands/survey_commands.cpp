/*
 * Checks the artifact id and the chosen folders, then runs the sweep as a blocking task and
 * replies with its serialised report. While it runs, progress goes out through the shell, and the
 * cancel state shared through AppState is handed to the sweep.
 */
#include "ipc/commands/survey_commands.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "archaeology/survey/source_survey.hpp"
#include "core/limits.hpp"
#include "core/path_text.hpp"
#include "ipc/commands/blocking_task.hpp"

namespace kelvoran::commands {
namespace {

// Lengths first, then the list's emptiness, then each root on disk (links followed).
Status check_survey_roots(const std::vector<std::string>& roots) {
  // The count is tested first, so an oversized list is refused before any entry is examined. An
  // empty list passes both length checks and gets its own message below.
  if (roots.size() > kSurveyRootLimit) return fail(too_long_error("roots", roots.size(), kSurveyRootLimit, "entries"));
  for (const std::string& root : roots) KV_TRY(check_text_length("roots", root, kPathLimitBytes));
  if (roots.empty()) return fail(invalid("choose at least one folder for KELVORAN to search"));
  for (const std::string& root : roots) {
    struct stat st {};
    // A NUL would have the system look at a shorter path than the one given.
    if (holds_nul(root) || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return fail(invalid(fmt::format("{} is not a folder", root)));
    }
  }
  return {};
}

}  // namespace

CommandOutcome survey_sources(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(artifact_id, args.required_text("artifactId"));
  KV_ASSIGN(roots, args.required_text_list("roots"));
  KV_TRY(check_text_length("artifact_id", artifact_id, kIdLimitBytes));
  KV_TRY(check_survey_roots(roots));
  // The callback holds its own copy of the shell pointer; without a shell, progress reports are
  // dropped and the sweep still runs.
  auto shell = state->shell;
  SurveyProgressSender progress = [shell](const SurveyProgress& report) {
    if (shell) emit_survey_progress(*shell, report);
  };
  // The task borrows artifact_id, roots and progress from this frame, so it has to be over before
  // this function returns.
  Result<SurveyReport> result = run_blocking_task(*state->runtime, "the sweep did not finish", [&] {
    return sweep_sources(*state->artifacts, artifact_id, roots, *state->survey_cancel, progress);
  });
  if (!result) return std::unexpected(CommandFailure(std::move(result.error())));
  return CommandValue::prewritten(serialize_survey_report(*result));
}

}  // namespace kelvoran::commands
