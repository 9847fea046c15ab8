/*
 * Refuses texts and lists that are too long, all worded by too_long_error. A size equal to the
 * limit passes. The list checks look at the entry count before any entry, so an oversized list is
 * refused without walking it.
 */
#include "core/limits.hpp"

#include <fmt/format.h>

namespace kelvoran {

EngineError too_long_error(std::string_view field, uint64_t measured, uint64_t limit, std::string_view unit) {
  return invalid(fmt::format("{} is too long: {} {}, and the limit is {}", field, measured, unit, limit));
}

Status check_text_length(std::string_view field, std::string_view value, uint64_t limit) {
  // size() counts bytes, not characters: 65 letters of two UTF-8 bytes each measure 130 and exceed
  // a limit of 128.
  if (value.size() > limit) return fail(too_long_error(field, value.size(), limit, "bytes"));
  return {};
}

Status check_list_length(std::string_view field, size_t entries, uint64_t limit) {
  if (entries > limit) return fail(too_long_error(field, entries, limit, "entries"));
  return {};
}

Status check_identifier_list(std::string_view field, const std::vector<std::string>& ids) {
  KV_TRY(check_list_length(field, ids.size(), kListLimitEntries));
  for (const auto& id : ids) KV_TRY(check_text_length(field, id, kIdLimitBytes));
  return {};
}

Status check_id_list(std::string_view field, const std::vector<std::string>& ids, uint64_t limit) {
  KV_TRY(check_list_length(field, ids.size(), limit));
  for (const auto& id : ids) KV_TRY(check_text_length(field, id, kIdLimitBytes));
  return {};
}

}  // namespace kelvoran
