#pragma once
// The shared argument-length check of every command.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

inline constexpr uint64_t kIdLimitBytes = 128;
inline constexpr uint64_t kNameLimitBytes = 1024;
inline constexpr uint64_t kFreeTextLimitBytes = 4096;
inline constexpr uint64_t kPathLimitBytes = 32768;
inline constexpr uint64_t kListLimitEntries = 1000;

EngineError too_long_error(std::string_view field, uint64_t measured, uint64_t limit, std::string_view unit);

// Passes when the UTF-8 byte length is at most `limit`.
Status check_text_length(std::string_view field, std::string_view value, uint64_t limit);
Status check_list_length(std::string_view field, size_t entries, uint64_t limit);

// A list of identifiers or content hashes: its length first (kListLimitEntries), then each
// entry (kIdLimitBytes), every refusal under the list's own field name.
Status check_identifier_list(std::string_view field, const std::vector<std::string>& ids);

// The same with a limit of its own: more than `limit` entries fail first, then the first entry
// longer than 128 bytes.
Status check_id_list(std::string_view field, const std::vector<std::string>& ids, uint64_t limit);

}  // namespace kelvoran
