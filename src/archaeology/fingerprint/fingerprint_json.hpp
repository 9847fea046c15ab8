#pragma once
// The JSON form of a Fingerprint: the one form in which it is stored (artifact rows, the
// visual index, the analysis cache) and replied. Keys in declaration order, compact.
#include <string>
#include <string_view>

#include "archaeology/fingerprint/fingerprint.hpp"
#include "core/engine_error.hpp"
#include "core/json_writer.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {

// The stand-alone text.
std::string serialize_fingerprint(const Fingerprint& fingerprint);
// The same object as the next value of an enclosing writer (reports nest it this way).
void write_fingerprint(JsonWriter& writer, const Fingerprint& fingerprint);

// Reads the stand-alone text strictly: exactly one object, unknown keys skipped, a key given
// twice, a missing key, a wrong type or trailing text refused (Invalid with the reason).
// Histogram lengths and hash forms are not checked.
Result<Fingerprint> parse_fingerprint(std::string_view text);

// For records that embed a fingerprint.
template <>
struct ValueReader<Fingerprint> {
  static Reading<Fingerprint> read(const Json& value, const JsonDocument& doc);
};

}  // namespace kelvoran
