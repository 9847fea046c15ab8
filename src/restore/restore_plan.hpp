#pragma once
// What restoring one recorded version would do: the version, where it would land, what lies
// there now and the verdict on writing there. A plan describes the moment it was made; applying
// it checks the archive and the disk again.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace kelvoran {

// The verdict of a plan, in tag order.
enum class RestoreConflict { NONE, TARGET_MODIFIED, TARGET_MISSING, PATH_REOCCUPIED, TARGET_NOT_A_FILE, CONTENT_UNAVAILABLE };

// How a plan is applied: over the target only when safe, over the target regardless, or as a copy.
enum class RestoreMode { IN_PLACE, FORCE, COPY };

std::string_view restore_conflict_tag(RestoreConflict conflict);
std::optional<RestoreConflict> parse_restore_conflict(std::string_view tag);
std::span<const std::string_view> restore_conflict_tags();

std::string_view restore_mode_tag(RestoreMode mode);
std::optional<RestoreMode> parse_restore_mode(std::string_view tag);
std::span<const std::string_view> restore_mode_tags();
// "InPlace", "Force", "Copy": the form log entries use.
std::string_view restore_mode_log_name(RestoreMode mode);

struct RestorePlan {
  std::string project_id;
  std::string file_id;
  std::string snapshot_id;
  std::string target_path;      // key an in-place restore writes: the file's current path
  std::string historical_path;  // key the file had when the version was recorded
  std::string content_hash;
  int64_t size = 0;
  int64_t snapshot_created_at = 0;
  RestoreConflict conflict = RestoreConflict::NONE;
  std::string detail;
  std::optional<std::string> current_hash;  // regular file now at the target
  std::optional<int64_t> current_size;      // null exactly when current_hash is
  std::optional<std::string> occupying_file_id;
  bool target_is_deleted = false;
  std::string suggested_copy_path;
  bool operator==(const RestorePlan&) const = default;
};

// The fifteen members in declaration order; enumerations as their tags.
Json serialize_restore_plan(const RestorePlan& plan);

// The detail sentences of the verdicts.
namespace restore_detail {
inline constexpr std::string_view kAlreadyThisVersion =
    "The file on disk is already exactly this version. Restoring would change nothing.";
inline constexpr std::string_view kMatchesNewest =
    "The file on disk matches the newest recorded version, so replacing it is understood.";
inline constexpr std::string_view kModified =
    "The file on disk does not match any version KELVORAN has recorded, it has been changed outside the engine. "
    "Replacing it would lose those changes.";
inline constexpr std::string_view kDeleted = "This file is deleted. Restoring will bring it back.";
inline constexpr std::string_view kNothingThere = "Nothing is at this path right now. Restoring will create it.";
inline constexpr std::string_view kNotAFile = "Something that is not a regular file occupies this path.";
inline constexpr std::string_view kContentUnavailable =
    "The bytes for this version are not retained locally, so there is nothing to put back.";
}  // namespace restore_detail

// The PATH_REOCCUPIED sentence for an occupant at `path` that entered the project as `first_path`.
std::string reoccupied_detail(std::string_view path, std::string_view first_path);

}  // namespace kelvoran
