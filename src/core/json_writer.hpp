#pragma once
// A compact JSON writer for the records the engine stores and replies with, where the text
// itself is fixed: keys in the order they are written, no whitespace, reals in their shortest
// round-trip form ("1.0", "0.125", "1e-7"), non-finite reals as null, texts escaped the strict
// way ('"', '\\' and control characters; everything else as itself in UTF-8, invalid UTF-8
// repaired with U+FFFD). Writing never fails.
//
//   JsonWriter w;
//   w.begin_object();
//   w.key("width");  w.unsigned_integer(640);
//   w.key("ratio");  w.real(1.5);
//   w.end_object();
//   std::string text = w.take();   // {"width":640,"ratio":1.5}
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_text_writer.hpp"

namespace kelvoran {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the key of the value written next.
  void key(std::string_view name);

  void string(std::string_view text);
  void real(double value);
  void optional_real(const std::optional<double>& value);  // absent as null
  void optional_string(const std::optional<std::string>& value);  // absent as null
  void unsigned_integer(uint64_t value);
  void integer(int64_t value);
  void boolean(bool value);
  void null();
  // A value already built as a tree, written compactly (its reals in the tree's own form).
  void json(const Json& value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // The structure writer keeps a reference to out_, so a writer stays where it was made.
  JsonWriter() = default;
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

 private:
  // Containers, commas, keys, texts and integers are the one text writer's; this class adds
  // the reals and unsigned integers of stored records.
  std::string out_;
  JsonTextWriter text_{out_};
};

// The text of a real as JsonWriter writes it: shortest round-trip digits, "null" when not finite.
std::string json_real_text(double value);

// A JSON string literal of `text`, quotes included, escaped as JsonWriter escapes it.
std::string json_string_literal(std::string_view text);

}  // namespace kelvoran
