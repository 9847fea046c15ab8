#pragma once
// Writes compact JSON text straight into a string, for replies too large to build as a JSON
// tree first. The text is the one dump_json would give for the same values: strings escaped
// the same way, invalid UTF-8 repaired with U+FFFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran {

class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the current object.
  void key(std::string_view name);

  void string(std::string_view value);
  void optional_string(const std::optional<std::string>& value);
  void integer(int64_t value);
  void optional_integer(const std::optional<int64_t>& value);
  void boolean(bool value);
  void null();
  // A value already written as JSON text.
  void raw(std::string_view json);

  template <class T>
  void member(std::string_view name, const T& value) {
    key(name);
    put(value);
  }

 private:
  void put(std::string_view v) { string(v); }
  void put(const std::string& v) { string(v); }
  void put(const char* v) { string(v); }
  void put(const std::optional<std::string>& v) { optional_string(v); }
  void put(int64_t v) { integer(v); }
  void put(const std::optional<int64_t>& v) { optional_integer(v); }
  void put(bool v) { boolean(v); }

  void before_value();
  std::string& out_;
  // One entry per open container: true once it holds a value.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

// Appends `value` as a JSON string literal.
void append_json_string(std::string& out, std::string_view value);

}  // namespace kelvoran
