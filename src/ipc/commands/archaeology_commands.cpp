#include "ipc/commands/archaeology_commands.hpp"

#include "archaeology/artifact_archiving.hpp"
#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/artifact_view.hpp"
#include "archaeology/investigation.hpp"
#include "archaeology/transform/archaeology_scale.hpp"
#include "archaeology/transform/transform_report_json.hpp"
#include "core/limits.hpp"
#include "core/utf8.hpp"
#include "database/record_access.hpp"

namespace kelvoran::commands {
namespace {

constexpr const char* kImageChooserTitle = "Choose an image for KELVORAN to investigate";
constexpr const char* kFoldersChooserTitle = "Choose folders for KELVORAN to search";

// A chooser may hand back something that is not a local path (a URI of a remote place).
bool is_local_path(const std::string& path) { return !path.empty() && path.front() == '/'; }

CommandOutcome view_reply(Result<Artifact> artifact) {
  if (!artifact) return std::unexpected(CommandFailure(std::move(artifact.error())));
  return CommandValue::prewritten(serialize_artifact_view(artifact_view(*artifact)));
}

}  // namespace

CommandOutcome list_artifacts(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(requested, args.optional_int<int64_t>("limit"));
  std::vector<ArtifactView> views;
  {
    auto db = lock_database(*state->database);
    KV_ASSIGN(artifacts, list_recent_artifacts(db, artifact_list_limit(requested)));
    for (const Artifact& artifact : artifacts) views.push_back(artifact_view(artifact));
  }
  return CommandValue::prewritten(serialize_artifact_views(views));
}

CommandOutcome select_image(const AppStateHandle& state, const CommandArgs&) {
  const OpenFileFilter images{"Images", {"png", "jpg", "jpeg", "webp", "gif", "bmp", "tif", "tiff"}};
  const std::optional<std::string> chosen = state->shell->choose_file_of_types(kImageChooserTitle, images);
  if (!chosen || !is_local_path(*chosen)) return Json(nullptr);
  return Json(utf8_lossy(*chosen));
}

CommandOutcome select_source_folders(const AppStateHandle& state, const CommandArgs&) {
  Json paths = Json::array();
  for (const std::string& chosen : state->shell->choose_folders(kFoldersChooserTitle)) {
    if (is_local_path(chosen)) paths.push_back(utf8_lossy(chosen));
  }
  return paths;
}

CommandOutcome import_artifact(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(path, args.required_text("path"));
  KV_ASSIGN(archive, args.optional<bool>("archive"));
  KV_TRY(check_text_length("path", path, kPathLimitBytes));
  return view_reply(import_file_as_artifact(*state->artifacts, path, archive.value_or(false)));
}

CommandOutcome artifact_from_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  return view_reply(make_snapshot_artifact(*state->artifacts, snapshot_id));
}

CommandOutcome investigate_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  {
    auto db = lock_database(*state->database);
    KV_ASSIGN(snapshot, load_snapshot(db, snapshot_id));
    if (!snapshot.stored) {
      return std::unexpected(CommandFailure(object_missing(
          "this version was recorded without retaining its content, so there is nothing to investigate")));
    }
  }
  KV_ASSIGN(made, make_snapshot_artifact(*state->artifacts, snapshot_id));
  auto db = lock_database(*state->database);
  return view_reply(load_artifact(db, made.id));
}

CommandOutcome archive_artifact(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(artifact_id, args.required_text("artifactId"));
  KV_TRY(check_text_length("artifact_id", artifact_id, kIdLimitBytes));
  std::optional<std::string> source;
  {
    auto db = lock_database(*state->database);
    KV_ASSIGN(artifact, load_artifact(db, artifact_id));
    source = artifact.source_path;
  }
  if (!source) {
    return std::unexpected(
        CommandFailure(invalid("this artifact has no source file to copy from; it may already be archived")));
  }
  KV_TRY(archive_artifact_bytes(*state->database, *state->store, artifact_id, *source));
  return reply_with_unit();
}

CommandOutcome compare_artifacts(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(subject_id, args.required_text("subjectId"));
  KV_ASSIGN(candidate_id, args.required_text("candidateId"));
  KV_TRY(check_text_length("subject_id", subject_id, kIdLimitBytes));
  KV_TRY(check_text_length("candidate_id", candidate_id, kIdLimitBytes));
  KV_ASSIGN(report, compare_artifact_pair(*state->artifacts, subject_id, candidate_id));
  return CommandValue::prewritten(serialize_transform_report(report));
}

CommandOutcome get_investigation(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(artifact_id, args.required_text("artifactId"));
  KV_TRY(check_text_length("artifact_id", artifact_id, kIdLimitBytes));
  KV_ASSIGN(investigation, build_investigation(*state->database, artifact_id));
  return CommandValue::prewritten(serialize_investigation(investigation));
}

CommandOutcome get_archaeology_scale(const AppStateHandle&, const CommandArgs&) {
  return CommandValue::prewritten(archaeology_scale_json());
}

CommandOutcome cancel_survey(const AppStateHandle& state, const CommandArgs&) {
  state->survey_cancel->store(true);
  return reply_with_unit();
}

}  // namespace kelvoran::commands
