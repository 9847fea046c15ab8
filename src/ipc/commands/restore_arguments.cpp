/*
 * Turns the JSON of restore arguments into RestorePlan, RestoreConflict and RestoreMode values, or
 * into a reason text when the shape is wrong. For a plan the JSON type decides: an array is read
 * by position in read_plan_sequence, anything else goes to the field schema and is matched by
 * name. A member added to the plan must therefore be added to both forms, and to the count the
 * array form checks.
 */
#include "ipc/commands/restore_arguments.hpp"

#include <array>
#include <vector>

namespace kelvoran {
namespace {

constexpr std::string_view kPlanExpecting = "struct RestorePlan";

// Built on the first call and shared by later ones; C++ makes the initialisation of a
// function-local static safe against concurrent first calls.
const ObjectSchema<RestorePlan>& plan_schema() {
  static const ObjectSchema<RestorePlan> schema = [] {
    ObjectSchema<RestorePlan> s{std::string(kPlanExpecting)};
    s.field("project_id", &RestorePlan::project_id)
        .field("file_id", &RestorePlan::file_id)
        .field("snapshot_id", &RestorePlan::snapshot_id)
        .field("target_path", &RestorePlan::target_path)
        .field("historical_path", &RestorePlan::historical_path)
        .field("content_hash", &RestorePlan::content_hash)
        .field("size", &RestorePlan::size)
        .field("snapshot_created_at", &RestorePlan::snapshot_created_at)
        .field("conflict", &RestorePlan::conflict)
        .field("detail", &RestorePlan::detail)
        .field("current_hash", &RestorePlan::current_hash)
        .field("current_size", &RestorePlan::current_size)
        .field("occupying_file_id", &RestorePlan::occupying_file_id)
        .field("target_is_deleted", &RestorePlan::target_is_deleted)
        .field("suggested_copy_path", &RestorePlan::suggested_copy_path);
    return s;
  }();
  return schema;
}

// Must equal the number of next() calls in read_plan_sequence. With a sixteenth call and the count
// left at 15, a 15-value array would pass the length checks and values.at(15) would throw instead
// of giving a reason.
constexpr size_t kPlanMembers = 15;

// Returns the failure reason, or nullopt once out has been written; on failure out keeps its
// former value.
template <class F>
std::optional<std::string> read_into(const Json& value, const ArgumentDocument& doc, F& out) {
  auto read = read_value<F>(value, doc);
  if (!read) return std::move(read.error());
  out = std::move(*read);
  return std::nullopt;
}

// The fifteen values in member order.
Reading<RestorePlan> read_plan_sequence(const Json& values, const ArgumentDocument& doc) {
  // Both length checks come before any element is read: 14 values and 16 values are refused, so
  // the positions 0 to 14 used below exist.
  if (values.size() < kPlanMembers) {
    return std::unexpected(invalid_length_reason(values.size(), "struct RestorePlan with 15 elements"));
  }
  if (values.size() > kPlanMembers) return std::unexpected(invalid_length_reason(values.size(), "fewer elements in array"));
  RestorePlan plan;
  size_t i = 0;
  std::optional<std::string> reason;
  // Keeps the first failure: once reason is set, later calls only advance i. If the size at
  // position 6 is wrong, positions 7 to 14 are not read and the reason for position 6 is returned.
  const auto next = [&](auto& member) {
    if (!reason) reason = read_into(values.at(i), doc, member);
    ++i;
  };
  // The order of these calls is the array format. Exchanging two members of the same type would
  // still compile and would silently swap their values.
  next(plan.project_id);
  next(plan.file_id);
  next(plan.snapshot_id);
  next(plan.target_path);
  next(plan.historical_path);
  next(plan.content_hash);
  next(plan.size);
  next(plan.snapshot_created_at);
  next(plan.conflict);
  next(plan.detail);
  next(plan.current_hash);
  next(plan.current_size);
  next(plan.occupying_file_id);
  next(plan.target_is_deleted);
  next(plan.suggested_copy_path);
  if (reason) return std::unexpected(std::move(*reason));
  return plan;
}

Reading<RestoreConflict> conflict_from_tag(const std::string& tag) {
  if (auto conflict = parse_restore_conflict(tag)) return *conflict;
  return std::unexpected(unknown_variant_reason(tag, restore_conflict_tags()));
}

}  // namespace

Reading<RestoreConflict> ValueReader<RestoreConflict>::read(const Json& value, const ArgumentDocument& doc) {
  if (value.is_string()) return conflict_from_tag(value.get_ref<const std::string&>());
  if (!value.is_object()) return std::unexpected(invalid_type_reason(value, "string or map"));
  if (value.size() != 1) return std::unexpected(invalid_value_reason(value, "map with a single key"));
  const auto member = value.begin();
  // The parsed object holds one entry per key, so a tag written twice still has size() 1; only the
  // document can tell that it was repeated.
  if (doc.repeats(value, member.key())) return std::unexpected(duplicate_field_reason(member.key()));
  auto conflict = conflict_from_tag(member.key());
  if (!conflict) return conflict;
  // The tag is judged before its value, so an unknown tag is reported as such even when its value
  // is wrong too.
  if (!member.value().is_null()) return std::unexpected(invalid_type_reason(member.value(), "unit"));
  return conflict;
}

std::span<const EnumName<RestoreMode>> EnumArgumentNames<RestoreMode>::argument_names() {
  static const std::array<EnumName<RestoreMode>, 3> names = {{{"IN_PLACE", RestoreMode::IN_PLACE},
                                                              {"FORCE", RestoreMode::FORCE},
                                                              {"COPY", RestoreMode::COPY}}};
  return names;
}

Reading<RestorePlan> ValueReader<RestorePlan>::read(const Json& value, const ArgumentDocument& doc) {
  if (value.is_array()) return read_plan_sequence(value, doc);
  return plan_schema().read(value, doc);
}

}  // namespace kelvoran
