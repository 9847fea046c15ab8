#pragma once
// The project's strict JSON reader: typed reading of JSON values with fixed refusal texts,
// used for command arguments and for the records the engine stores.
//
//   ValueReader<T>::read(value, doc) -> Reading<T>    (the value, or the reason text)
//   read_strict_json<T>(text)         -> Result<T>     (a whole stored text; see below)
//
// Built in: std::string ("a string"), bool ("a boolean"), the fixed-width integers ("i64",
// "u32", ...: a float is refused by type, an integer out of range by value), double ("f64"),
// std::vector<U> ("a sequence"), std::optional<U> (null reads as absent) and Json (anything).
// A type of your own joins in one of three ways:
//   - an object with named fields:  static const ObjectSchema<T>& argument_schema();
//   - an enumeration by name:       static std::span<const EnumName<T>> argument_names();
//   - anything else:                static Reading<T> read_argument(const Json&, const JsonDocument&);
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/engine_error.hpp"
#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/json_reasons.hpp"

namespace kelvoran {

template <class T>
using Reading = std::expected<T, std::string>;

template <class T>
struct ValueReader;

template <class T>
Reading<T> read_value(const Json& value, const JsonDocument& doc) {
  return ValueReader<T>::read(value, doc);
}

template <>
struct ValueReader<Json> {
  static Reading<Json> read(const Json& value, const JsonDocument&) { return value; }
};

// The value a reader needs under `key` in `object` (an object node of `doc`): refused as a
// "missing field" when absent and as a "duplicate field" when given twice.
inline Reading<const Json*> required_member(const Json& object, std::string_view key, const JsonDocument& doc) {
  auto found = doc.member(object, key);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(missing_field_reason(key));
  return *found;
}

template <>
struct ValueReader<std::string> {
  static Reading<std::string> read(const Json& value, const JsonDocument&) {
    if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "a string"));
    return value.get<std::string>();
  }
};

template <>
struct ValueReader<bool> {
  static Reading<bool> read(const Json& value, const JsonDocument&) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_reason(value, "a boolean"));
    return value.get<bool>();
  }
};

template <class I>
constexpr std::string_view integer_type_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
  requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char>)
struct ValueReader<I> {
  static Reading<I> read(const Json& value, const JsonDocument&) {
    constexpr std::string_view name = integer_type_name<I>();
    if (value.is_number_unsigned()) {
      const uint64_t v = value.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
        return std::unexpected(invalid_value_reason(value, name));
      }
      return static_cast<I>(v);
    }
    if (value.is_number_integer()) {
      const int64_t v = value.get<int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<I>::max())) {
          return std::unexpected(invalid_value_reason(value, name));
        }
      } else {
        if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
            v > static_cast<int64_t>(std::numeric_limits<I>::max())) {
          return std::unexpected(invalid_value_reason(value, name));
        }
      }
      return static_cast<I>(v);
    }
    return std::unexpected(invalid_type_reason(value, name));
  }
};

template <>
struct ValueReader<double> {
  static Reading<double> read(const Json& value, const JsonDocument&) {
    if (!value.is_number()) return std::unexpected(invalid_type_reason(value, "f64"));
    return value.get<double>();
  }
};

template <class U>
struct ValueReader<std::optional<U>> {
  static Reading<std::optional<U>> read(const Json& value, const JsonDocument& doc) {
    if (value.is_null()) return std::optional<U>();
    auto inner = read_value<U>(value, doc);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<U>(std::move(*inner));
  }
};

template <class U>
struct ValueReader<std::vector<U>> {
  static Reading<std::vector<U>> read(const Json& value, const JsonDocument& doc) {
    if (!value.is_array()) return std::unexpected(invalid_type_reason(value, "a sequence"));
    std::vector<U> out;
    out.reserve(value.size());
    for (const Json& element : value) {
      auto item = read_value<U>(element, doc);
      if (!item) {
        std::string step = "[";
        step += std::to_string(out.size());
        step += ']';
        doc.note_failure_step(std::move(step));
        return std::unexpected(std::move(item.error()));
      }
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// ---- enumerations read from their names -------------------------------------------------

template <class E>
struct EnumName {
  std::string_view name;
  E value;
};

template <class E>
concept NamedEnumArgument = requires {
  { E::argument_names() } -> std::convertible_to<std::span<const EnumName<E>>>;
};

// For a plain C++ enum, specialise this with a static argument_names() instead.
template <class E>
struct EnumArgumentNames;

template <class E>
concept TraitNamedEnumArgument = requires {
  { EnumArgumentNames<E>::argument_names() } -> std::convertible_to<std::span<const EnumName<E>>>;
};

template <class E>
Reading<E> read_enum_name(const Json& value, std::span<const EnumName<E>> names) {
  if (!value.is_string()) return std::unexpected(invalid_type_reason(value, "string or map"));
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& n : names) {
    if (n.name == text) return n.value;
  }
  std::vector<std::string_view> expected;
  for (const auto& n : names) expected.push_back(n.name);
  return std::unexpected(unknown_variant_reason(text, expected));
}

template <class E>
  requires NamedEnumArgument<E>
struct ValueReader<E> {
  static Reading<E> read(const Json& value, const JsonDocument&) {
    return read_enum_name<E>(value, E::argument_names());
  }
};

template <class E>
  requires(TraitNamedEnumArgument<E> && !NamedEnumArgument<E>)
struct ValueReader<E> {
  static Reading<E> read(const Json& value, const JsonDocument&) {
    return read_enum_name<E>(value, EnumArgumentNames<E>::argument_names());
  }
};

// ---- objects with named fields --------------------------------------------------------------

// The fields of an object (snake_case names). Members are read in the order they
// appear in the document; members with other names are ignored, repeated or not; a field given
// twice is refused ("duplicate field `x`"), whatever its values; after the walk the first
// required field (in declaration order) that was not seen is a "missing field". A field whose
// member type is std::optional may be missing or null.
template <class T>
class ObjectSchema {
 public:
  // `expecting` is what a value of the wrong type is told it should have been: "struct RestorePlan".
  explicit ObjectSchema(std::string expecting) : expecting_(std::move(expecting)) {}

  template <class F>
  ObjectSchema& field(std::string name, F T::*member) {
    fields_.push_back({std::move(name), is_optional<F>::value,
                       [member](const Json& value, const JsonDocument& doc, T& out) -> std::optional<std::string> {
                         auto read = read_value<F>(value, doc);
                         if (!read) return std::move(read.error());
                         out.*member = std::move(*read);
                         return std::nullopt;
                       }});
    return *this;
  }

  Reading<T> read(const Json& value, const JsonDocument& doc) const {
    if (!value.is_object()) return std::unexpected(invalid_type_reason(value, expecting_));
    T out{};
    std::vector<bool> seen(fields_.size(), false);
    const bool some_key_repeats = doc.repeated_keys(value) != nullptr;
    auto visit = [&](const std::string& key, const Json& member) -> std::optional<std::string> {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != key) continue;
        // Refused where it first appears, before its value is looked at.
        if (some_key_repeats && doc.repeats(value, key)) return duplicate_field_reason(key);
        seen[i] = true;
        auto reason = fields_[i].read(member, doc, out);
        if (reason) doc.note_failure_step(key);
        return reason;
      }
      return std::nullopt;  // not ours: ignored
    };
    for (const auto& [key, member] : value.items()) {
      if (auto reason = visit(key, member)) return std::unexpected(std::move(*reason));
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && !fields_[i].optional) return std::unexpected(missing_field_reason(fields_[i].name));
    }
    return out;
  }

 private:
  template <class F>
  struct is_optional : std::false_type {};
  template <class U>
  struct is_optional<std::optional<U>> : std::true_type {};

  struct Field {
    std::string name;
    bool optional;
    std::function<std::optional<std::string>(const Json&, const JsonDocument&, T&)> read;
  };
  std::string expecting_;
  std::vector<Field> fields_;
};

template <class T>
concept SchemaArgument = requires {
  { T::argument_schema() } -> std::convertible_to<const ObjectSchema<T>&>;
};

template <class T>
  requires SchemaArgument<T>
struct ValueReader<T> {
  static Reading<T> read(const Json& value, const JsonDocument& doc) { return T::argument_schema().read(value, doc); }
};

template <class T>
concept CustomArgument = requires(const Json& v, const JsonDocument& d) {
  { T::read_argument(v, d) } -> std::same_as<Reading<T>>;
};

template <class T>
  requires(CustomArgument<T> && !SchemaArgument<T> && !NamedEnumArgument<T>)
struct ValueReader<T> {
  static Reading<T> read(const Json& value, const JsonDocument& doc) { return T::read_argument(value, doc); }
};

// ---- a whole stored text ---------------------------------------------------------------------

// Reads a text that must hold exactly one JSON value (whitespace around it allowed, anything
// else after it refused) as a T. A failure is Invalid with the parser's message, or with the
// reader's reason followed by " at `{path}`" naming where in the value it stood
// ("missing field `mean_luminance` at `subject`"). A key a reader reads is refused when it is
// given twice, at whatever depth it stands.
template <class T>
Result<T> read_strict_json(std::string_view text) {
  auto doc = JsonDocument::parse_strict(text);
  if (!doc) return fail(invalid(std::move(doc.error())));
  doc->clear_failure_steps();
  auto read = read_value<T>(doc->root(), *doc);
  if (!read) {
    std::string reason = std::move(read.error());
    const std::string path = doc->failure_path();
    if (!path.empty()) {
      reason += " at `";
      reason += path;
      reason += '`';
    }
    return fail(invalid(std::move(reason)));
  }
  return std::move(*read);
}

}  // namespace kelvoran
