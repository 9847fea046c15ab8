#pragma once
// What a memory search or a continuity trace looks at: everything recorded, or only the
// content recorded in the listed projects (an empty list selects nothing).
#include <string>
#include <vector>

#include "core/engine_error.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {

inline constexpr uint64_t kScopeProjectLimit = 10000;

struct MemoryScope {
  enum class Kind { EVERYTHING, PROJECTS };
  Kind kind = Kind::EVERYTHING;
  std::vector<std::string> projects;  // PROJECTS only; the identifiers' form is not checked

  // {"kind": "EVERYTHING"} (projects absent or null), {"kind": "PROJECTS", "projects": [..]},
  // keys in either order, others ignored, a key given twice refused; or the pair form
  // ["EVERYTHING", null] / ["PROJECTS", [..]].
  static Reading<MemoryScope> read_argument(const Json& value, const JsonDocument& doc);
  bool operator==(const MemoryScope&) const = default;
};

// EVERYTHING passes; PROJECTS goes through check_id_list under "scope" with 10,000 entries.
Status check_memory_scope(const MemoryScope& scope);

// The sentence a report opens with; `names` are the names of the listed projects that were found.
std::string describe_search_scope(const MemoryScope& scope, const std::vector<std::string>& names);

}  // namespace kelvoran
