/*
 * Writes records by passing structure, texts and signed integers straight to text_, and by first
 * turning reals, unsigned integers and trees into text that goes in through raw. Since raw places
 * commas like the other calls, both kinds of value mix freely in one container.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "core/json_reasons.hpp"

namespace kelvoran {

std::string json_real_text(double value) {
  // JSON has no NaN or infinity, and the reader's "NaN" or "inf" would make the whole text
  // invalid.
  if (!std::isfinite(value)) return "null";
  // The reader's display of a number is already the shortest round-trip form laid out as a
  // JSON number ("1.0", "1e-7", "-0.0"); one layout for both directions.
  return reader_float_text(value);
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  // The two extra bytes are the quotes; escapes may still make the string grow.
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void JsonWriter::begin_object() { text_.begin_object(); }
void JsonWriter::end_object() { text_.end_object(); }
void JsonWriter::begin_array() { text_.begin_array(); }
void JsonWriter::end_array() { text_.end_array(); }
void JsonWriter::key(std::string_view name) { text_.key(name); }
void JsonWriter::string(std::string_view text) { text_.string(text); }
void JsonWriter::real(double value) { text_.raw(json_real_text(value)); }

void JsonWriter::optional_real(const std::optional<double>& value) {
  if (value) {
    real(*value);
  } else {
    null();
  }
}

void JsonWriter::optional_string(const std::optional<std::string>& value) { text_.optional_string(value); }

// Values above the int64_t maximum would not survive integer(). The longest uint64_t has 20
// digits, which fit the buffer.
void JsonWriter::unsigned_integer(uint64_t value) {
  char buffer[24];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  text_.raw(std::string_view(buffer, static_cast<size_t>(done.ptr - buffer)));
}

void JsonWriter::integer(int64_t value) { text_.integer(value); }
void JsonWriter::boolean(bool value) { text_.boolean(value); }
void JsonWriter::null() { text_.null(); }
void JsonWriter::json(const Json& value) { text_.raw(dump_json(value)); }

}  // namespace kelvoran
