#pragma once
// Recording a preservation: a list of content identities named directly, or the contents of a
// continuity route with the quotation of what the archive had measured between its steps.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "preservation/preservation_service.hpp"
#include "preservation/preservation_standing.hpp"
#include "preservation/records/preservation_store.hpp"

namespace kelvoran {

// What to do when some selected content has no bytes in the store.
enum class Completeness { AVAILABLE_MEMBERS, REQUIRE_COMPLETE_PATH };

inline constexpr uint64_t kPreservationListLimit = 100000;

struct PathSelection {
  std::vector<std::string> nodes{};
  std::optional<std::string> subject_hash{};
};

// PRESERVED with the set's standing as read back, or INCOMPLETE (nothing written).
struct PreservationResult {
  bool preserved = false;
  ListedPreservation listed{};           // PRESERVED
  std::vector<std::string> missing{};    // INCOMPLETE
  std::string statement{};               // INCOMPLETE
};

// {"kind":"PRESERVED", "set", "members", "secured", "unavailable"} or
// {"kind":"INCOMPLETE", "missing", "statement"}.
std::string serialize_preservation_result(const PreservationResult& result);

// The list without repeats, each text at its first occurrence.
std::vector<std::string> distinct_in_order(const std::vector<std::string>& texts);

// How a rejected identity is shown: "an empty string", the text quoted when it has at most 16
// characters, else its first 16 characters and "…" quoted and "({n} characters)".
std::string quote_rejected_text(std::string_view text);

Result<PreservationResult> preserve_content(const PreservationService& service,
                                            const std::vector<std::string>& content_hashes, const std::string& label,
                                            Completeness completeness);

// `label` absent: the generated route label.
Result<PreservationResult> preserve_continuity_path(const PreservationService& service,
                                                    const PathSelection& selection,
                                                    const std::optional<std::string>& label,
                                                    Completeness completeness);

// The common end of both: validates, looks at the store, writes, logs and reads back.
Result<PreservationResult> record_preservation(const PreservationService& service, PreservationSource source,
                                               const std::optional<std::string>& subject_hash,
                                               const std::string& label, const std::vector<std::string>& hashes,
                                               std::vector<PreservedRelation> evidence, Completeness completeness);

}  // namespace kelvoran
