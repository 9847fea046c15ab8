/*
 * Reads a search scope from a JSON argument, checks it and words it for a report. The object form
 * and the pair form both end in scope_of, so the same rules decide what each kind may carry.
 * Reading does not apply the project limit; that needs a separate call to check_memory_scope.
 */
#include "memory/memory_scope.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>

#include "core/limits.hpp"

namespace kelvoran {
namespace {

constexpr const char* kExpecting = "enum MemoryScope";

// A null content pointer means that the object had no "projects" key; the pair form passes its
// second element, which may itself be a JSON null.
Reading<MemoryScope> scope_of(const std::string& tag, const Json* content, const JsonDocument& doc) {
  MemoryScope scope;
  if (tag == "EVERYTHING") {
    // Even an empty list is refused here: ["EVERYTHING", []] is an error, while ["EVERYTHING",
    // null] is accepted.
    if (content && !content->is_null()) return std::unexpected(std::string("EVERYTHING carries no projects"));
    return scope;
  }
  if (tag == "PROJECTS") {
    if (!content || content->is_null()) return std::unexpected(missing_field_reason("projects"));
    auto projects = read_value<std::vector<std::string>>(*content, doc);
    if (!projects) return std::unexpected(std::move(projects.error()));
    scope.kind = MemoryScope::Kind::PROJECTS;
    scope.projects = std::move(*projects);
    return scope;
  }
  constexpr std::array<std::string_view, 2> kTags = {"EVERYTHING", "PROJECTS"};
  return std::unexpected(unknown_variant_reason(tag, kTags));
}

Reading<MemoryScope> read_object_form(const Json& value, const JsonDocument& doc) {
  auto kind_value = required_member(value, "kind", doc);
  if (!kind_value) return std::unexpected(std::move(kind_value.error()));
  auto kind = read_value<std::string>(**kind_value, doc);
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Both kinds look at "projects": EVERYTHING refuses any that are given.
  auto projects = doc.member(value, "projects");
  if (!projects) return std::unexpected(std::move(projects.error()));
  return scope_of(*kind, *projects, doc);
}

}  // namespace

Reading<MemoryScope> MemoryScope::read_argument(const Json& value, const JsonDocument& doc) {
  if (value.is_object()) return read_object_form(value, doc);
  // The pair needs exactly two elements, so ["PROJECTS"] alone falls through to the type error
  // below.
  if (value.is_array() && value.size() == 2 && value[0].is_string()) {
    return scope_of(value[0].get<std::string>(), &value[1], doc);
  }
  return std::unexpected(invalid_type_reason(value, kExpecting));
}

Status check_memory_scope(const MemoryScope& scope) {
  if (scope.kind == MemoryScope::Kind::EVERYTHING) return {};
  return check_id_list("scope", scope.projects, kScopeProjectLimit);
}

std::string describe_search_scope(const MemoryScope& scope, const std::vector<std::string>& names) {
  if (scope.kind == MemoryScope::Kind::EVERYTHING) return "Searched every project KELVORAN has recorded.";
  // Decided by the listed identifiers, not by the names found for them.
  if (scope.projects.empty()) return "No project was selected, so nothing was searched.";
  return fmt::format("Searched only: {}. Content recorded in other projects was not examined.",
                     fmt::join(names, ", "));
}

}  // namespace kelvoran
