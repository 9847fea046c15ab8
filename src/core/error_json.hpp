#pragma once
// The reply object of a failed command and the fixed reply shapes shared by several commands.
#include <cstdint>
#include <optional>
#include <string>

#include "core/engine_error.hpp"
#include "core/json.hpp"

namespace kelvoran {

// {"code": the ErrorCode tag, "message": the display text}, in that order.
inline Json serialize_engine_error(const EngineError& error) {
  Json out = Json::object();
  out["code"] = std::string(error_code_tag(error.code()));
  out["message"] = error.display();
  return out;
}

// An optional path: the text, or null (a cancelled chooser).
inline Json serialize_optional_path(const std::optional<std::string>& path) {
  return path ? Json(*path) : Json(nullptr);
}

// A completed export: the path written and the number of bytes written.
struct ExportResult {
  std::string destination;
  uint64_t bytes = 0;
};

// {"destination", "bytes"}, or null when the user cancelled.
inline Json serialize_export_result(const std::optional<ExportResult>& result) {
  if (!result) return nullptr;
  Json out = Json::object();
  out["destination"] = result->destination;
  out["bytes"] = result->bytes;
  return out;
}

}  // namespace kelvoran
