#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "core/json_reasons.hpp"
#include "core/utf8.hpp"

namespace kelvoran {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string json_real_text(double value) {
  if (!std::isfinite(value)) return "null";
  // The reader's display of a number is already the shortest round-trip form laid out as a
  // JSON number ("1.0", "1e-7", "-0.0"); one layout for both directions.
  return reader_float_text(value);
}

std::string json_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  if (is_valid_utf8(text)) {
    append_escaped(out, text);
  } else {
    append_escaped(out, utf8_lossy(text));
  }
  return out;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_members_.empty()) {
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_members_.push_back(false);
}

void JsonWriter::end_object() {
  out_ += '}';
  has_members_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_members_.push_back(false);
}

void JsonWriter::end_array() {
  out_ += ']';
  has_members_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  before_value();
  out_ += json_string_literal(name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  out_ += json_string_literal(text);
}

void JsonWriter::real(double value) {
  before_value();
  out_ += json_real_text(value);
}

void JsonWriter::optional_real(const std::optional<double>& value) {
  if (value) {
    real(*value);
  } else {
    null();
  }
}

void JsonWriter::unsigned_integer(uint64_t value) {
  before_value();
  char buffer[24];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, done.ptr);
}

void JsonWriter::integer(int64_t value) {
  before_value();
  char buffer[24];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, done.ptr);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::json(const Json& value) {
  before_value();
  out_ += dump_json(value);
}

}  // namespace kelvoran
