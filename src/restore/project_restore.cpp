/*
 * Compares a project's files at a past moment with what is there now, and puts the differing ones
 * back. The preview plans each file alive then, adds the files active only now, and sorts
 * everything by path. Applying starts from a fresh preview, acts on its RESTORE and CREATE entries
 * alone, and plans each again just before writing. There is no rollback: a file that fails is
 * noted and the next one is tried, so a result can be partly successful.
 */
#include "restore/project_restore.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "database/record_access.hpp"
#include "replay/project_state.hpp"
#include "restore/restore_planning.hpp"

namespace kelvoran {
namespace {

// Indexed by the numeric value of ProjectRestoreStep, so the order must match the enum, and a new
// step needs its tag here or the lookup runs past the end.
constexpr std::array<std::string_view, 5> kStepTags = {"RESTORE", "CREATE", "UNCHANGED", "CONFLICT", "EXISTS_ONLY_NOW"};

constexpr std::string_view kWouldRestore = "Would be put back to the version in force at this moment.";
constexpr std::string_view kWouldCreate = "Does not exist now; would be written back.";
constexpr std::string_view kUnchanged = "Already exactly as it was at this moment.";
constexpr std::string_view kExistsOnlyNow = "Did not exist at this moment. KELVORAN will not delete it.";

Json entry_json(const ProjectRestoreEntry& entry) {
  Json out = Json::object();
  out["file_id"] = entry.file_id;
  out["path"] = entry.path;
  out["action"] = std::string(project_restore_step_tag(entry.action));
  // Snapshot and size are null for files that exist only now, as there is no earlier version to
  // name.
  out["snapshot_id"] = entry.snapshot_id ? Json(*entry.snapshot_id) : Json(nullptr);
  out["conflict"] = std::string(restore_conflict_tag(entry.conflict));
  out["size"] = entry.size ? Json(*entry.size) : Json(nullptr);
  out["detail"] = entry.detail;
  return out;
}

// The preview entry of a file alive at the instant, from its plan.
ProjectRestoreEntry entry_of_plan(const FileAtInstant& file, const RestorePlan& plan, ProjectRestorePreview& preview) {
  // The entry starts as a CONFLICT carrying the plan's own explanation, and the cases below
  // overwrite both where the file can be written or is unchanged. A conflict kind not named here
  // therefore stays a conflict.
  ProjectRestoreEntry entry{file.file_id, plan.target_path, ProjectRestoreStep::CONFLICT, file.snapshot_id,
                            plan.conflict, file.size, plan.detail};
  switch (plan.conflict) {
    case RestoreConflict::NONE:
      // Without a conflict, the content hash alone separates RESTORE from UNCHANGED. Only files to
      // be written add to total_bytes: restoring 100 bytes, creating 50 and leaving 30 unchanged
      // gives 150.
      if (plan.current_hash != file.content_hash) {
        entry.action = ProjectRestoreStep::RESTORE;
        entry.detail = kWouldRestore;
        ++preview.to_restore;
        preview.total_bytes += file.size;
      } else {
        entry.action = ProjectRestoreStep::UNCHANGED;
        entry.detail = kUnchanged;
        ++preview.unchanged;
      }
      break;
    case RestoreConflict::TARGET_MISSING:
      entry.action = ProjectRestoreStep::CREATE;
      entry.detail = kWouldCreate;
      ++preview.to_create;
      preview.total_bytes += file.size;
      break;
    default:
      ++preview.conflicts;
      break;
  }
  return entry;
}

}  // namespace

std::string_view project_restore_step_tag(ProjectRestoreStep step) { return kStepTags[static_cast<size_t>(step)]; }

Json serialize_project_restore_preview(const ProjectRestorePreview& preview) {
  Json out = Json::object();
  out["project_id"] = preview.project_id;
  out["at"] = preview.at;
  out["to_restore"] = preview.to_restore;
  out["to_create"] = preview.to_create;
  out["conflicts"] = preview.conflicts;
  out["unchanged"] = preview.unchanged;
  out["exists_only_now"] = preview.exists_only_now;
  out["total_bytes"] = preview.total_bytes;
  Json entries = Json::array();
  for (const auto& entry : preview.entries) entries.push_back(entry_json(entry));
  out["entries"] = std::move(entries);
  return out;
}

Json serialize_project_restore_result(const ProjectRestoreResult& result) {
  Json out = Json::object();
  out["project_id"] = result.project_id;
  out["at"] = result.at;
  out["restored"] = result.restored;
  out["created"] = result.created;
  out["skipped_conflicts"] = result.skipped_conflicts;
  out["untouched"] = result.untouched;
  out["failures"] = result.failures;
  return out;
}

Result<ProjectRestorePreview> preview_restore_entries(const Database& db, const ObjectStore& store,
                                                      const WatchedProject& project, int64_t instant) {
  // Both lists are copied out under short locks, so none is held here while the files are planned.
  std::vector<FileAtInstant> then;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(state, project_state_at(lock, project.project_id, instant));
    then = std::move(state);
  }
  std::vector<FileRecord> live;
  {
    auto lock = lock_database(db);
    KV_ASSIGN(files, list_project_files(lock, project.project_id, FileStatus::ACTIVE));
    live = std::move(files);
  }

  ProjectRestorePreview preview;
  preview.project_id = project.project_id;
  preview.at = instant;
  std::unordered_set<std::string> alive_then;
  for (const auto& file : then) {
    alive_then.insert(file.file_id);
    // A planning error ends the whole preview, unlike in apply_project_restore, where it costs
    // only the one file.
    KV_ASSIGN(plan, plan_restore_for(db, store, project, file.snapshot_id));
    preview.entries.push_back(entry_of_plan(file, plan, preview));
  }
  for (const auto& file : live) {
    // Matching is by file id, not path, so a file that was renamed but kept its id is not listed a
    // second time.
    if (alive_then.contains(file.id)) continue;
    preview.entries.push_back(ProjectRestoreEntry{file.id, file.current_path, ProjectRestoreStep::EXISTS_ONLY_NOW,
                                                  std::nullopt, RestoreConflict::NONE, std::nullopt,
                                                  std::string(kExistsOnlyNow)});
    ++preview.exists_only_now;
  }
  // Paths compare byte by byte, so "B" comes before "a". For equal paths the stable sort keeps the
  // planned entry ahead of the one that exists only now.
  std::stable_sort(preview.entries.begin(), preview.entries.end(),
                   [](const ProjectRestoreEntry& a, const ProjectRestoreEntry& b) { return a.path < b.path; });
  return preview;
}

Result<ProjectRestoreResult> apply_project_restore(const RestoreContext& context, const WatchedProject& project,
                                                   int64_t instant) {
  KV_ASSIGN(preview, preview_restore_entries(context.db, context.store, project, instant));
  ProjectRestoreResult result;
  result.project_id = project.project_id;
  result.at = instant;
  result.untouched = preview.exists_only_now;
  for (const auto& entry : preview.entries) {
    if (entry.action == ProjectRestoreStep::CONFLICT) {
      ++result.skipped_conflicts;
      continue;
    }
    // UNCHANGED entries are passed over without being counted in the result; those existing only
    // now are already in untouched.
    if (entry.action != ProjectRestoreStep::RESTORE && entry.action != ProjectRestoreStep::CREATE) continue;
    // The disk may have changed since the preview, also through earlier rounds of this loop, so
    // the old plan is not reused. The snapshot id is present because entry_of_plan sets it for
    // both actions that get here.
    auto plan = plan_restore_for(context.db, context.store, project, *entry.snapshot_id);
    if (!plan) {
      result.failures.push_back(entry.path + ": " + plan.error().display());
      continue;
    }
    // TARGET_MISSING is let through, being the normal state of a file to create. Conflicts that
    // arose since the preview share the counter of those known before.
    if (plan->conflict != RestoreConflict::NONE && plan->conflict != RestoreConflict::TARGET_MISSING) {
      ++result.skipped_conflicts;
      continue;
    }
    auto outcome = apply_restore_plan(context, project, *plan, RestoreMode::IN_PLACE, std::nullopt);
    if (!outcome) {
      result.failures.push_back(entry.path + ": " + outcome.error().display());
      continue;
    }
    // The count follows the preview's action, so a file that vanished between preview and writing
    // still counts as restored, not created.
    ++(entry.action == ProjectRestoreStep::CREATE ? result.created : result.restored);
  }
  return result;
}

}  // namespace kelvoran
