/*
 * Turns restore conflicts and modes into text tags and back, and writes a plan as JSON. An enum's
 * numeric value is the index into its table, and parsing returns the index of the matching tag, so
 * both directions agree as long as the table order follows the enum.
 */
#include "restore/restore_plan.hpp"

#include <array>

namespace kelvoran {
namespace {

// Indexing is unchecked: an enumerator without an entry here would read past the end, and a
// reordered table would swap tags silently.
constexpr std::array<std::string_view, 6> kConflictTags = {
    "NONE", "TARGET_MODIFIED", "TARGET_MISSING", "PATH_REOCCUPIED", "TARGET_NOT_A_FILE", "CONTENT_UNAVAILABLE"};
constexpr std::array<std::string_view, 3> kModeTags = {"IN_PLACE", "FORCE", "COPY"};
// Same order as kModeTags, since one mode value indexes both.
constexpr std::array<std::string_view, 3> kModeLogNames = {"InPlace", "Force", "Copy"};

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string_view restore_conflict_tag(RestoreConflict conflict) { return kConflictTags[static_cast<size_t>(conflict)]; }

std::optional<RestoreConflict> parse_restore_conflict(std::string_view tag) {
  // The match is exact and case-sensitive: "TARGET_MISSING" is found at i = 2 and gives the
  // enumerator of value 2, while "none" gives nullopt.
  for (size_t i = 0; i < kConflictTags.size(); ++i) {
    if (kConflictTags[i] == tag) return static_cast<RestoreConflict>(i);
  }
  return std::nullopt;
}

// The span points at a table of static storage, so callers may keep it.
std::span<const std::string_view> restore_conflict_tags() { return kConflictTags; }

std::string_view restore_mode_tag(RestoreMode mode) { return kModeTags[static_cast<size_t>(mode)]; }

std::optional<RestoreMode> parse_restore_mode(std::string_view tag) {
  for (size_t i = 0; i < kModeTags.size(); ++i) {
    if (kModeTags[i] == tag) return static_cast<RestoreMode>(i);
  }
  return std::nullopt;
}

std::span<const std::string_view> restore_mode_tags() { return kModeTags; }

std::string_view restore_mode_log_name(RestoreMode mode) { return kModeLogNames[static_cast<size_t>(mode)]; }

Json serialize_restore_plan(const RestorePlan& plan) {
  Json out = Json::object();
  out["project_id"] = plan.project_id;
  out["file_id"] = plan.file_id;
  out["snapshot_id"] = plan.snapshot_id;
  out["target_path"] = plan.target_path;
  out["historical_path"] = plan.historical_path;
  out["content_hash"] = plan.content_hash;
  out["size"] = plan.size;
  out["snapshot_created_at"] = plan.snapshot_created_at;
  out["conflict"] = std::string(restore_conflict_tag(plan.conflict));
  out["detail"] = plan.detail;
  out["current_hash"] = optional_text(plan.current_hash);
  // Only absence gives null; a present size of 0 is written as 0.
  out["current_size"] = plan.current_size ? Json(*plan.current_size) : Json(nullptr);
  out["occupying_file_id"] = optional_text(plan.occupying_file_id);
  out["target_is_deleted"] = plan.target_is_deleted;
  out["suggested_copy_path"] = plan.suggested_copy_path;
  return out;
}

std::string reoccupied_detail(std::string_view path, std::string_view first_path) {
  std::string text = "A different file now occupies this path, \"";
  text += path;
  text += "\", which entered the project as \"";
  text += first_path;
  text += "\" and has its own history. Restoring here would overwrite it.";
  return text;
}

}  // namespace kelvoran
