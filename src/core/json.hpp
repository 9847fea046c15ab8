#pragma once
// JSON for replies, events and stored payloads. Key order matters, so ordered_json throughout.
#include <nlohmann/json.hpp>
#include <string>

namespace kelvoran {

using Json = nlohmann::ordered_json;

// Writes compact JSON. Strings that are not valid UTF-8 are repaired with U+FFFD,
// so a reply can never fail because of a file name.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kelvoran
