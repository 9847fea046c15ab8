// The strict JSON reader and the compact writer shared by command arguments and stored
// records: number forms, duplicate keys at depth, trailing text, failure paths, and the
// writer's reals and strings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {
namespace {

struct Inner {
  uint32_t n = 0;
  std::optional<std::string> tag;
};

struct Outer {
  std::string name;
  std::vector<Inner> items;
  double ratio = 0;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed before these two readers and opened again after them.
template <>
struct ValueReader<Inner> {
  static Reading<Inner> read(const Json& value, const JsonDocument& doc) {
    // The schema is built once, on the first read, and reused afterwards. The name passed to it is
    // the one a wrong-type refusal shows, as in "expected struct Outer".
    static const ObjectSchema<Inner> schema = [] {
      ObjectSchema<Inner> s("struct Inner");
      s.field("n", &Inner::n).field("tag", &Inner::tag);
      return s;
    }();
    return schema.read(value, doc);
  }
};

template <>
struct ValueReader<Outer> {
  static Reading<Outer> read(const Json& value, const JsonDocument& doc) {
    static const ObjectSchema<Outer> schema = [] {
      ObjectSchema<Outer> s("struct Outer");
      // When both `name` and `items` are absent, the refusal names `name`, which is registered
      // first here.
      s.field("name", &Outer::name).field("items", &Outer::items).field("ratio", &Outer::ratio);
      return s;
    }();
    return schema.read(value, doc);
  }
};

namespace {

// Returns the refusal's detail, or the marker "(read fine)" when the text reads, so that one table
// can hold both outcomes. It also checks the error kind of each refusal passing through.
std::string refusal_of(std::string_view text) {
  auto read = read_strict_json<Outer>(text);
  if (read) return "(read fine)";
  EXPECT_EQ(read.error().kind, ErrorKind::Invalid);
  return read.error().detail;
}

TEST(StrictJson, RefusalsNameTheReasonAndWhereItStood) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: reads
  };
  // The written form of a number decides its type: 1e2 is refused for a u32 although its value is
  // whole, and -0 counts as a real because no integer holds a negative zero. 4294967295 is the
  // largest u32 and reads, while one more is refused as a wrong value, not a wrong type. An
  // unknown member such as `extra` is skipped together with the repeated names inside it, but a
  // repeated known field is refused.
  const Case cases[] = {
      {R"({"name":"a","items":[{"n":1}],"ratio":1})", nullptr},
      {R"(  {"name":"a","items":[],"ratio":0.5}  )", nullptr},
      {R"({"name":"a","items":[],"ratio":0.5,"extra":{"name":1,"name":2}})", nullptr},
      {R"({"name":"a","items":[],"ratio":0.5} x)", "syntax error"},
      {R"({"name":"a","items":[],"ratio":0.5}{})", "syntax error"},
      {R"({"name":"a","items":[],"name":"b","ratio":1})", "duplicate field `name`"},
      {R"({"name":"a","items":[{"n":1},{"n":2,"n":3}],"ratio":1})", "duplicate field `n` at `items[1]`"},
      {R"({"items":[],"ratio":1})", "missing field `name`"},
      {R"({"ratio":1})", "missing field `name`"},
      {R"({"name":"a","ratio":1})", "missing field `items`"},
      {R"({"name":"a","items":[{"tag":"x"}],"ratio":1})", "missing field `n` at `items[0]`"},
      {R"({"name":"a","items":[{"n":128.0}],"ratio":1})",
       "invalid type: floating point `128.0`, expected u32 at `items[0].n`"},
      {R"({"name":"a","items":[{"n":1e2}],"ratio":1})",
       "invalid type: floating point `100.0`, expected u32 at `items[0].n`"},
      {R"({"name":"a","items":[{"n":-0}],"ratio":1})",
       "invalid type: floating point `-0.0`, expected u32 at `items[0].n`"},
      {R"({"name":"a","items":[{"n":-1}],"ratio":1})", "invalid value: integer `-1`, expected u32 at `items[0].n`"},
      {R"({"name":"a","items":[{"n":4294967296}],"ratio":1})",
       "invalid value: integer `4294967296`, expected u32 at `items[0].n`"},
      {R"({"name":"a","items":[{"n":4294967295}],"ratio":1})", nullptr},
      {R"({"name":"a","items":[],"ratio":null})", "invalid type: null, expected f64 at `ratio`"},
      {R"({"name":"a","items":[{"n":1,"tag":null}],"ratio":1})", nullptr},
      {R"({"name":"a","items":[{"n":1,"tag":5}],"ratio":1})",
       "invalid type: integer `5`, expected a string at `items[0].tag`"},
      {R"(["a",[],1])", "invalid type: sequence, expected struct Outer"},
      {"", "syntax error"},
  };
  for (const Case& c : cases) {
    // Adds the input text to failures raised inside refusal_of as well, which does not print it
    // itself.
    SCOPED_TRACE(c.text);
    const std::string got = refusal_of(c.text);
    if (c.expected == nullptr) {
      EXPECT_EQ(got, "(read fine)");
    } else if (std::string_view(c.expected) == "syntax error") {
      // For malformed text only the words "syntax error" and the line are checked, which leaves
      // the rest of the message free. Other refusals are compared whole.
      EXPECT_NE(got.find("syntax error"), std::string::npos) << got;
      EXPECT_NE(got.find("line 1"), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(StrictJson, ReadsMembersInAnyOrder) {
  auto read = read_strict_json<Outer>(R"({"ratio":1,"items":[{"n":7,"tag":"t"}],"name":"é"})");
  ASSERT_TRUE(read) << read.error().detail;
  EXPECT_EQ(read->name, "é");
  // The size is asserted first because indexing an empty vector is undefined.
  ASSERT_EQ(read->items.size(), 1u);
  EXPECT_EQ(read->items[0].n, 7u);
  EXPECT_EQ(read->items[0].tag, "t");
  EXPECT_EQ(read->ratio, 1.0);
}

TEST(StrictJson, TextThatIsNotUtf8IsRefused) {
  // The byte 0xff cannot occur in UTF-8. The text is otherwise a complete Outer, so that byte is
  // the sole reason for the refusal.
  EXPECT_FALSE(read_strict_json<Outer>("{\"name\":\"\xff\",\"items\":[],\"ratio\":1}"));
}

TEST(JsonWriter, RealsInShortestRoundTripFormAndNonFiniteAsNull) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole reals keep ".0" so that they read back as reals and not as integers. JSON has no
  // spelling for NaN or the infinities, hence null.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.00123, "0.00123"},
      {1e-7, "1e-7"},
      {123456.789, "123456.789"},
      {1e21, "1e21"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_real_text(c.value), c.text);
    // Null is not a number and cannot be read back as one, so non-finite values skip the round
    // trip. Since -0.0 == 0.0, the sign of negative zero is checked by the text comparison above
    // alone.
    if (std::isfinite(c.value)) {
      const Json back = Json::parse(c.text);
      EXPECT_EQ(back.get<double>(), c.value) << c.text;
    }
  }
}

TEST(JsonWriter, EscapesStrictlyAndRepairsInvalidUtf8) {
  EXPECT_EQ(json_string_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(json_string_literal(std::string("\n\t\r\b\f\x01\x1f", 7)), R"("\n\t\r\b\f\u0001\u001f")");
  // JSON demands escapes for quotes, backslashes and characters below 0x20, so DEL (0x7f) and "é"
  // pass through unchanged.
  EXPECT_EQ(json_string_literal("é/ü\x7f"), "\"é/ü\x7f\"");
  // The bad byte becomes EF BF BD, the replacement character U+FFFD. The literals are split
  // because a hex escape would otherwise swallow the "b" as another digit.
  EXPECT_EQ(json_string_literal("a\xff" "b"), "\"a\xef\xbf\xbd" "b\"");
}

TEST(JsonWriter, NestsObjectsAndArraysCompactly) {
  // The writer places commas and colons itself. The empty object followed by null checks that
  // closing a nested value still leaves the array expecting a comma.
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.unsigned_integer(1);
  w.integer(-2);
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  w.key("b");
  w.boolean(true);
  w.key("c");
  w.optional_real(std::nullopt);
  w.key("d");
  w.json(Json{{"x", 1}});
  w.end_object();
  EXPECT_EQ(w.take(), R"({"a":[1,-2,{},null],"b":true,"c":null,"d":{"x":1}})");
}

}  // namespace
}  // namespace kelvoran
