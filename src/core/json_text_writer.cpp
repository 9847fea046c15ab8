/*
 * Appends JSON piece by piece to the caller's string and works out the commas on the way. Each
 * value passes through before_value, which consults the innermost flag of filled_; key writes its
 * own comma and sets after_key_, so that the value after it adds none. The caller keeps the order:
 * a key only inside an open object, exactly one value after each key, and an end for each begin.
 */
#include "core/json_text_writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// Escapes as the JSON writer does: quote, backslash and the control characters; everything
// else is copied, in runs.
void append_escaped(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain_from = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the run before the special character. For a"b this appends a, then the escape, and
    // the append after the loop brings the b.
    out.append(value.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(value.data() + plain_from, value.size() - plain_from);
}

bool all_ascii(std::string_view value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether any of the eight bytes of `word` is below 0x20, a quote, a backslash or not ASCII.
bool word_needs_care(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // Subtracting 1 from a zero byte borrows and sets its top bit, while & ~x drops bytes that had
  // the bit already. A borrow can wrongly mark the next higher byte, but only above a real hit, so
  // the yes or no stays right.
  auto has_zero_byte = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
  // XOR with a word full of quotes turns each quote byte into zero, which has_zero_byte then
  // finds; the same goes for backslashes.
  return ((word & kHighs) | below_space | has_zero_byte(word ^ ('"' * kOnes)) | has_zero_byte(word ^ ('\\' * kOnes))) != 0;
}

// Whether the text goes into a JSON string as it is: ASCII with nothing to escape. Most texts
// written (identities, hashes, names of members, paths) are, and are copied in one piece.
bool is_plain(std::string_view value) {
  size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    uint64_t word;
    // memcpy because the text may start at any address. Byte order does not matter, as all eight
    // bytes get the same test.
    std::memcpy(&word, value.data() + i, 8);
    if (word_needs_care(word)) return false;
  }
  // The last bytes that fill no whole word: a text of 11 bytes has three left for this loop.
  for (; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

// Invalid UTF-8 is repaired before escaping, so the escapes are added to the repaired copy. The
// ASCII test comes first to spare plain texts with a quote or line break the UTF-8 check.
void append_json_string(std::string& out, std::string_view value) {
  out += '"';
  if (is_plain(value)) out.append(value);
  else if (all_ascii(value) || is_valid_utf8(value)) append_escaped(out, value);
  else append_escaped(out, utf8_lossy(value));
  out += '"';
}

// For [1,2] the first value finds false and sets it to true, and the second finds true and writes
// the comma. At the top level filled_ is empty and no comma is written.
void JsonTextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!filled_.empty()) {
    if (filled_.back()) out_ += ',';
    filled_.back() = true;
  }
}

void JsonTextWriter::begin_object() {
  before_value();
  out_ += '{';
  // Pushed only after before_value has marked the parent as filled; the other way round, the new
  // object's own flag would be set and its first key would get a comma.
  filled_.push_back(false);
}

void JsonTextWriter::end_object() {
  out_ += '}';
  filled_.pop_back();
}

void JsonTextWriter::begin_array() {
  before_value();
  out_ += '[';
  filled_.push_back(false);
}

void JsonTextWriter::end_array() {
  out_ += ']';
  filled_.pop_back();
}

void JsonTextWriter::key(std::string_view name) {
  if (filled_.back()) out_ += ',';
  filled_.back() = true;
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void JsonTextWriter::string(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

void JsonTextWriter::optional_string(const std::optional<std::string>& value) {
  if (value) string(*value);
  else null();
}

void JsonTextWriter::integer(int64_t value) {
  before_value();
  // The longest int64_t text, the minimum with its sign, has 20 characters.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out_.append(buffer, end);
}

void JsonTextWriter::optional_integer(const std::optional<int64_t>& value) {
  if (value) integer(*value);
  else null();
}

void JsonTextWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
  before_value();
  out_ += "null";
}

// The text is copied unchecked and unescaped, so it has to be exactly one complete JSON value; an
// empty one would leave a key without a value.
void JsonTextWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
}

}  // namespace kelvoran
