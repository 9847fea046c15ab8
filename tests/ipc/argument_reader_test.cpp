// Reading command arguments: the plain-text refusals the page receives for missing, mistyped
// and out-of-range values, and nested argument objects.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ipc/commands/command_args.hpp"

namespace kelvoran {
namespace {

// Turns either outcome into text, so a read that wrongly succeeds shows up as a plain mismatch
// instead of asking a success for its error.
std::string refusal(const ArgRead<auto>& read) { return read ? std::string("(read fine)") : read.error().text; }

TEST(CommandArgs, RefusalTextsOfTopLevelArguments) {
  // Each case reads one argument of command "get_project" from the given argument text.
  enum class As { Text, I64, U32, Bool, TextList, OptionalText, OptionalU32 };
  // The key is looked up in args, and as picks which reader is called on it.
  struct Case {
    const char* args;
    const char* key;
    As as;
    const char* expected;  // the refusal, or nullptr when the read must succeed
  };
  // Numbers are judged by how they are written: 2.0 and 1e3 are refused as floating point although
  // they are whole. An integer that does not fit gives "invalid value" instead of "invalid type":
  // 9223372036854775808 is one above the i64 maximum, and 4294967296 one above the u32 maximum. An
  // optional argument may be absent or null, but a wrong type is still refused. Arguments that are
  // an array or not JSON at all are reported as a missing key, not as a parse error.
  const Case cases[] = {
      {"{}", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
      {R"({"projectId": 5})", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: invalid type: integer `5`, expected a string"},
      {R"({"projectId": null})", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: invalid type: null, expected a string"},
      {R"({"projectId": ["a"]})", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: invalid type: sequence, expected a string"},
      {R"({"projectId": {"id": "a"}})", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: invalid type: map, expected a string"},
      {R"({"limit": 1.5})", "limit", As::I64,
       "invalid args `limit` for command `get_project`: invalid type: floating point `1.5`, expected i64"},
      {R"({"limit": 2.0})", "limit", As::I64,
       "invalid args `limit` for command `get_project`: invalid type: floating point `2.0`, expected i64"},
      {R"({"limit": 1e3})", "limit", As::I64,
       "invalid args `limit` for command `get_project`: invalid type: floating point `1000.0`, expected i64"},
      {R"({"limit": "5"})", "limit", As::I64,
       R"(invalid args `limit` for command `get_project`: invalid type: string "5", expected i64)"},
      {R"({"limit": 9223372036854775808})", "limit", As::I64,
       "invalid args `limit` for command `get_project`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"limit": -9223372036854775808})", "limit", As::I64, nullptr},
      {R"({"limit": -1})", "limit", As::U32,
       "invalid args `limit` for command `get_project`: invalid value: integer `-1`, expected u32"},
      {R"({"limit": 4294967296})", "limit", As::U32,
       "invalid args `limit` for command `get_project`: invalid value: integer `4294967296`, expected u32"},
      {R"({"limit": 4294967295})", "limit", As::U32, nullptr},
      {R"({"dryRun": "yes"})", "dryRun", As::Bool,
       R"(invalid args `dryRun` for command `get_project`: invalid type: string "yes", expected a boolean)"},
      {R"({"dryRun": 1})", "dryRun", As::Bool,
       "invalid args `dryRun` for command `get_project`: invalid type: integer `1`, expected a boolean"},
      {R"({"roots": "a"})", "roots", As::TextList,
       R"(invalid args `roots` for command `get_project`: invalid type: string "a", expected a sequence)"},
      {R"({"roots": ["a", 1]})", "roots", As::TextList,
       "invalid args `roots` for command `get_project`: invalid type: integer `1`, expected a string"},
      {R"({"roots": []})", "roots", As::TextList, nullptr},
      {"{}", "contentHash", As::OptionalText, nullptr},
      {R"({"contentHash": null})", "contentHash", As::OptionalText, nullptr},
      {R"({"contentHash": false})", "contentHash", As::OptionalText,
       "invalid args `contentHash` for command `get_project`: invalid type: boolean `false`, expected a string"},
      {R"({"limit": -3})", "limit", As::OptionalU32,
       "invalid args `limit` for command `get_project`: invalid value: integer `-3`, expected u32"},
      {R"([1, 2])", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
      {"not json", "projectId", As::Text,
       "invalid args `projectId` for command `get_project`: command get_project missing required key projectId"},
  };
  for (const auto& c : cases) {
    // The last argument says whether the payload is raw bytes; false means the text is read as
    // JSON.
    const CommandArgs args("get_project", std::string(c.args), false);
    std::string got;
    bool ok = false;
    // The readers return different types, so each branch reduces its result to a success flag and
    // a text that the checks below can share.
    switch (c.as) {
      case As::Text: { auto r = args.required_text(c.key); ok = r.has_value(); got = refusal(r); break; }
      case As::I64: { auto r = args.required_int(c.key); ok = r.has_value(); got = refusal(r); break; }
      // The template argument sets both the accepted range and the type named in the refusal;
      // without it the reader expects i64.
      case As::U32: { auto r = args.required_int<uint32_t>(c.key); ok = r.has_value(); got = refusal(r); break; }
      case As::Bool: { auto r = args.required_bool(c.key); ok = r.has_value(); got = refusal(r); break; }
      case As::TextList: { auto r = args.required_text_list(c.key); ok = r.has_value(); got = refusal(r); break; }
      case As::OptionalText: { auto r = args.optional_text(c.key); ok = r.has_value(); got = refusal(r); break; }
      case As::OptionalU32: { auto r = args.optional_int<uint32_t>(c.key); ok = r.has_value(); got = refusal(r); break; }
    }
    if (c.expected) {
      EXPECT_FALSE(ok) << c.args;
      EXPECT_EQ(got, c.expected) << c.args;
    } else {
      // These cases check only that the read succeeds, not which value it gives.
      EXPECT_TRUE(ok) << c.args << ": " << got;
    }
  }
}

// The result has two layers: the outer one tells whether the read was accepted, the inner one
// whether a value was given. A missing key and an explicit null both give an accepted read with
// nothing inside.
TEST(CommandArgs, OptionalArgumentsReadAsAbsentWhenMissingOrNull) {
  const CommandArgs args("get_project_events", std::string(R"({"projectId": "p", "before": null})"), false);
  auto limit = args.optional_int("limit");
  auto before = args.optional_int("before");
  ASSERT_TRUE(limit && before);
  EXPECT_FALSE(limit->has_value());
  EXPECT_FALSE(before->has_value());
}

// Keys are matched exactly, so project_id is no substitute for projectId, and the array under x
// does no harm because nobody asks for it.
TEST(CommandArgs, ExtraKeysAreIgnoredAndTheCamelCaseKeyIsRead) {
  const CommandArgs args("get_project", std::string(R"({"project_id": "wrong", "projectId": "right", "x": [1]})"),
                         false);
  auto id = args.required_text("projectId");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "right");
}

// The repeat check belongs to the key being read, not to the whole document. Equal values do not
// excuse a repeat, and neither does being optional with null given first. The repeated x is never
// asked for, so name still reads normally.
TEST(CommandArgs, AKeyGivenTwiceIsRefusedWhateverItsValuesAndOtherRepeatsAreIgnored) {
  const CommandArgs args("get_project", std::string(R"({"projectId": "same", "limit": null, "projectId": "same",
                                                        "limit": 3, "x": 1, "x": [2], "name": "kept"})"),
                         false);
  EXPECT_EQ(refusal(args.required_text("projectId")),
            "invalid args `projectId` for command `get_project`: duplicate field `projectId`");
  EXPECT_EQ(refusal(args.optional_int("limit")), "invalid args `limit` for command `get_project`: duplicate field `limit`");
  EXPECT_EQ(args.required_text("name").value(), "kept");
}

// With the last constructor argument true, there are no keys to look up. Even an optional read is
// refused rather than treated as absent, and the text comes without the usual "invalid args"
// prefix.
TEST(CommandArgs, ABytesPayloadRefusesEveryKey) {
  const CommandArgs args("get_project", std::string("\x01\x02"), true);
  EXPECT_EQ(refusal(args.required_text("projectId")),
            "command get_project expected a value for key projectId but the IPC call used a bytes payload");
  EXPECT_EQ(refusal(args.optional_int("limit")),
            "command get_project expected a value for key limit but the IPC call used a bytes payload");
}

// ---- nested argument objects --------------------------------------------------------------

enum class Mode { Copy, Overwrite, Skip };

// Sample target for nested reads. The schema ties member names in the JSON to fields, and each
// field's C++ type decides what is accepted.
struct Plan {
  std::string project_id;
  // The default does not make the member optional: a plan without size is refused as having a
  // missing field. It is std::optional that lets detail be absent or null.
  int64_t size = 0;
  std::optional<std::string> detail;
  Mode mode = Mode::Copy;

  static const ObjectSchema<Plan>& argument_schema() {
    // Built once, on the first call, and then shared, so the returned reference stays valid for
    // the rest of the run.
    static const ObjectSchema<Plan> schema = [] {
      // This name is what the refusal prints after "expected" when the argument is not an object.
      ObjectSchema<Plan> s("struct Plan");
      s.field("project_id", &Plan::project_id).field("size", &Plan::size).field("detail", &Plan::detail);
      s.field("mode", &Plan::mode);
      return s;
    }();
    return schema;
  }
};

// A single text field is enough to test repeats without other members getting in the way.
struct Loose {
  std::string name;
  static const ObjectSchema<Loose>& argument_schema() {
    static const ObjectSchema<Loose> schema = [] {
      ObjectSchema<Loose> s("struct Loose");
      s.field("name", &Loose::name);
      return s;
    }();
    return schema;
  }
};

}  // namespace

// A specialization has to be declared in a namespace enclosing the primary template, and an
// unnamed namespace inside it does not count. That is why the unnamed namespace is closed before
// this and opened again after it.
template <>
struct EnumArgumentNames<Mode> {
  static std::span<const EnumName<Mode>> argument_names() {
    // The order here is the order in which the refusal of an unknown variant lists the choices.
    // The array is static because the returned span only points at it.
    static const EnumName<Mode> names[] = {{"COPY", Mode::Copy}, {"OVERWRITE", Mode::Overwrite}, {"SKIP", Mode::Skip}};
    return names;
  }
};

namespace {

// Reads the plan argument and gives back the refusal text, or "(read fine)" if the plan was
// accepted.
std::string plan_refusal(const std::string& args_json) {
  const CommandArgs args("apply_restore", args_json, false);
  return refusal(args.required<Plan>("plan"));
}

TEST(NestedArguments, RefusalTextsOfAStruct) {
  struct Case {
    const char* args;
    const char* reason;
  };
  // The reasons do not say which inner field was wrong: a project_id of 7 gives only "expected a
  // string", and the prefix added below names the outer key plan. Missing fields, repeats and
  // unknown variants do name the member or value.
  const Case cases[] = {
      {R"({"plan": "x"})", R"(invalid type: string "x", expected struct Plan)"},
      {R"({"plan": null})", "invalid type: null, expected struct Plan"},
      {R"({"plan": {"size": 1, "mode": "COPY"}})", "missing field `project_id`"},
      {R"({"plan": {"project_id": "p", "mode": "COPY"}})", "missing field `size`"},
      {R"({"plan": {"project_id": 7, "size": 1, "mode": "COPY"}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"plan": {"project_id": "p", "size": 1.5, "mode": "COPY"}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"plan": {"project_id": "p", "size": 1, "mode": "MOVE"}})",
       "unknown variant `MOVE`, expected one of `COPY`, `OVERWRITE`, `SKIP`"},
      {R"({"plan": {"project_id": "p", "size": 1, "mode": 3}})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"plan": {"project_id": "a", "size": 1, "project_id": "b", "mode": "COPY"}})",
       "duplicate field `project_id`"},
      // Members are read in document order: the mistyped size comes before the repeat.
      {R"({"plan": {"size": "big", "project_id": "a", "project_id": "b", "mode": "COPY"}})",
       R"(invalid type: string "big", expected i64)"},
      // ... and before the missing field, which is named only after the walk.
      {R"({"plan": {"mode": "COPY", "size": true}})", "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_refusal(c.args), std::string("invalid args `plan` for command `apply_restore`: ") + c.reason)
        << c.args;
  }
}

// A member the schema does not know is skipped even when it is given twice, whereas a repeated
// known field is refused.
TEST(NestedArguments, OptionalFieldsUnknownMembersAndTheirRepeatsAreFine) {
  const CommandArgs args(
      "apply_restore",
      std::string(R"({"plan": {"x": 1, "x": 2, "project_id": "p", "size": 3, "detail": null, "mode": "SKIP"}})"),
      false);
  auto plan = args.required<Plan>("plan");
  ASSERT_TRUE(plan) << plan.error().text;
  EXPECT_EQ(plan->project_id, "p");
  EXPECT_EQ(plan->size, 3);
  EXPECT_FALSE(plan->detail.has_value());
  EXPECT_EQ(plan->mode, Mode::Skip);
}

TEST(NestedArguments, RepeatsAreFoundAtAnyDepth) {
  // Wraps plans in a list, so that the repeat sits two levels below the argument that is read.
  struct Holder {
    std::vector<Plan> plans;
    static const ObjectSchema<Holder>& argument_schema() {
      static const ObjectSchema<Holder> schema = [] {
        ObjectSchema<Holder> s("struct Holder");
        s.field("plans", &Holder::plans);
        return s;
      }();
      return schema;
    }
  };
  const CommandArgs inner("apply_restore",
                          std::string(R"({"h": {"plans": [{"project_id": "a", "size": 1, "mode": "COPY", "size": 2}]}})"),
                          false);
  // The refusal names the repeated field and the outer key h, but neither the list nor the
  // position in it.
  EXPECT_EQ(refusal(inner.required<Holder>("h")),
            "invalid args `h` for command `apply_restore`: duplicate field `size`");
}

TEST(NestedArguments, EverySchemaRefusesARepeatedFieldBeforeLookingAtItsValues) {
  // In the second document the first value is also of the wrong type, and the repeat still wins.
  // This differs from the Plan case where a mistyped size stands before a repeated project_id:
  // there the error belongs to another member that is reached earlier.
  for (const char* args : {R"({"v": {"name": "first", "name": "last"}})", R"({"v": {"name": 5, "name": "last"}})"}) {
    const CommandArgs read("x_command_name", std::string(args), false);
    EXPECT_EQ(refusal(read.required<Loose>("v")), "invalid args `v` for command `x_command_name`: duplicate field `name`")
        << args;
  }
}

// repeated_keys() gives the full key sequence of an object, including the keys that occur once,
// but only if something in that object repeats; otherwise it gives null. The object is passed as a
// node of this document's own tree.
TEST(ArgumentDocument, KeepsTheKeySequenceOfObjectsWithRepeats) {
  auto doc = ArgumentDocument::parse(R"({"a": {"k": 1, "j": 2, "k": 3}, "b": {"k": 1}, "c": [{"z": 1, "z": 2}]})");
  ASSERT_TRUE(doc);
  const Json& root = doc->root();
  ASSERT_NE(doc->repeated_keys(root.at("a")), nullptr);
  EXPECT_EQ(*doc->repeated_keys(root.at("a")), (std::vector<std::string>{"k", "j", "k"}));
  EXPECT_EQ(root.at("a").at("k"), 1);  // the first value given; no reader ever reads a later one
  // The key k also occurs in a, but repeats are counted within one object, so b has none.
  EXPECT_EQ(doc->repeated_keys(root.at("b")), nullptr);
  EXPECT_EQ(doc->repeated_keys(root), nullptr);
  // Objects inside arrays are tracked as well.
  ASSERT_NE(doc->repeated_keys(root.at("c").at(0)), nullptr);
}

TEST(ArgumentDocument, LaterValuesOfARepeatedKeyAreNeverBuilt) {
  // The second "a" (with a repeat of its own) is parsed and dropped; the objects after it are
  // still told apart correctly.
  auto doc = ArgumentDocument::parse(R"({"a": {"x": 1, "x": 2}, "a": {"y": 1, "y": 2}, "b": [{"p": 1}, {"q": 1, "q": 2}]})");
  ASSERT_TRUE(doc);
  const Json& root = doc->root();
  // Only the first "a" survives, with the first value of its own repeated x.
  EXPECT_EQ(root.at("a"), Json::parse(R"({"x": 1})"));
  ASSERT_NE(doc->repeated_keys(root.at("a")), nullptr);
  // The y keys of the dropped object must not leak into the sequence kept for the first one.
  EXPECT_EQ(*doc->repeated_keys(root.at("a")), (std::vector<std::string>{"x", "x"}));
  ASSERT_NE(doc->repeated_keys(root), nullptr);
  // The root lists "a" twice although only one value was kept, since the sequence records what was
  // written.
  EXPECT_EQ(*doc->repeated_keys(root), (std::vector<std::string>{"a", "a", "b"}));
  // The dropped object must not shift the bookkeeping: the repeat belongs to the second element of
  // b, not to the first.
  EXPECT_EQ(doc->repeated_keys(root.at("b").at(0)), nullptr);
  ASSERT_NE(doc->repeated_keys(root.at("b").at(1)), nullptr);
  EXPECT_TRUE(doc->repeats(root.at("b").at(1), "q"));
  // The root does have a repeat, but not of this key; repeats() answers for one key, not for the
  // object as a whole.
  EXPECT_FALSE(doc->repeats(root, "b"));
}

TEST(ArgumentDocument, KeysNeedingEscapesAndDeepDocuments) {
  // Slash and tilde are the two characters JSON Pointer has to escape, so a lookup that went by
  // unescaped paths would miss these keys.
  auto doc = ArgumentDocument::parse(R"({"a/b": [{"~k": 1, "~k": 2}], "x": [[[[{"y": 1, "y": 2}]]]]})");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->repeated_keys(doc->root().at("a/b").at(0)), nullptr);
  EXPECT_NE(doc->repeated_keys(doc->root().at("x").at(0).at(0).at(0).at(0)), nullptr);

  // Depth and width cost no more than the tree itself.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // The arrays are nested 20000 deep, so parsing and then destroying the tree must both cope with
  // that depth.
  EXPECT_TRUE(ArgumentDocument::parse(deep));
  std::string wide = "{";
  // Writes the keys "0" to "49999", each with value 0 and a comma before all but the first.
  for (int i = 0; i < 50000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(i) + "\": 0";
  // The second "7" brings the sequence to 50001 keys, while the value read back stays the first
  // one, 0.
  wide += ",\"7\": 1}";
  auto w = ArgumentDocument::parse(wide);
  ASSERT_TRUE(w);
  ASSERT_NE(w->repeated_keys(w->root()), nullptr);
  EXPECT_EQ(w->repeated_keys(w->root())->size(), 50001u);
  EXPECT_EQ(w->root().at("7"), 0);

  // Objects with repeats among many members: each is still known once the members around it
  // have been moved by the object's growth.
  std::string many = "{";
  for (int i = 0; i < 3000; ++i) {
    // The inner objects are passed as arguments, so fmt does not take their braces for
    // placeholders. Every third member gets the repeat: m0 and m3 have k twice, m1 and m2 have it
    // once, which makes 1000 of the 3000.
    many += fmt::format(R"({}"m{}": {})", i ? "," : "", i, i % 3 ? R"({"k": 1})" : R"({"k": 1, "k": 2})");
  }
  auto m = ArgumentDocument::parse(many + "}");
  ASSERT_TRUE(m);
  for (int i = 0; i < 3000; ++i) {
    // Checking the members without a repeat too catches a record that has ended up on a neighbour.
    EXPECT_EQ(m->repeats(m->root().at(fmt::format("m{}", i)), "k"), i % 3 == 0) << i;
  }
}

// Covers a member without a value, a byte that is not valid UTF-8 and empty text. The failure is
// visible at this level, while CommandArgs reports unparsable text as a missing key.
TEST(ArgumentDocument, RefusesTextThatIsNotJson) {
  EXPECT_FALSE(ArgumentDocument::parse("{\"a\": }"));
  EXPECT_FALSE(ArgumentDocument::parse("{\"a\": \"\xFF\"}"));
  EXPECT_FALSE(ArgumentDocument::parse(""));
}

}  // namespace
}  // namespace kelvoran
