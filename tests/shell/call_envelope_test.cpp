/*
 * Checks how the text of a command call is split into a name, argument text and a bytes flag, or
 * refused with an exact message. The arguments arrive as a string holding JSON and are handed on
 * as they were written, so repeated keys or odd escapes inside them are left to the command.
 * Tables of inputs run through read_call_envelope and compare either the fields or the refusal.
 */
#include "shell/call_envelope.hpp"

#include <gtest/gtest.h>

namespace kelvoran::shell {
namespace {

TEST(CallEnvelope, ReadsTheCallAndKeepsItsArgumentsAsText) {
  // Absent and null arguments both become {}, and bytes defaults to false. With bytes set, the
  // argument text is not read, so {"a":1} also comes out as {}.
  struct Case {
    std::string text;
    std::string name;
    std::string args;
    bool bytes;
  } cases[] = {
      {R"({"cmd":"get_project","args":"{\"projectId\":\"p\",\"projectId\":\"q\"}"})", "get_project",
       R"({"projectId":"p","projectId":"q"})", false},
      {R"({"cmd":"list_projects"})", "list_projects", "{}", false},
      {R"({"cmd":"list_projects","args":null})", "list_projects", "{}", false},
      {R"({"cmd":"x","bytes":true,"args":"{\"a\":1}"})", "x", "{}", true},
      // A lone surrogate escaped inside the argument text: the command refuses it, not the shell.
      {R"({"cmd":"get_project","args":"{\"\\ud800\":1}"})", "get_project", R"({"\ud800":1})", false},
  };
  for (const auto& c : cases) {
    auto call = read_call_envelope(c.text);
    ASSERT_TRUE(call) << c.text << " " << call.error();
    EXPECT_EQ(call->name, c.name);
    EXPECT_EQ(call->args_json, c.args);
    EXPECT_EQ(call->bytes_payload, c.bytes);
  }
}

TEST(CallEnvelope, RefusesWhatIsNotACall) {
  // The last row is 67108864 + 1 spaces, which is not JSON either. Its refusal names the length,
  // so the size limit is applied before the text is parsed.
  const struct {
    std::string text;
    std::string refusal;
  } cases[] = {
      {"42", "invalid command call: expected an object {cmd, args}"},
      {"[1,2]", "invalid command call: expected an object {cmd, args}"},
      {"{\"cmd\":7}", "invalid command call: cmd must be a string"},
      {"{\"args\":\"{}\"}", "invalid command call: cmd must be a string"},
      {"{\"cmd\":\"\\ud800\"}", "invalid command call: the call is not valid JSON text"},
      {"{\"cmd\":", "invalid command call: the call is not valid JSON text"},
      {"{\"cmd\":\"get_engine_info\",\"args\":{}}",
       "invalid args for command get_engine_info: the arguments must be JSON text"},
      {std::string(kMaxEnvelopeBytes + 1, ' '),
       "invalid command call: the call is 67108865 bytes long, and the limit is 67108864"},
  };
  for (const auto& c : cases) {
    auto call = read_call_envelope(c.text);
    // Shortened because one of the inputs is over 64 MiB and would flood the failure output.
    ASSERT_FALSE(call) << c.text.substr(0, 40);
    EXPECT_EQ(call.error(), c.refusal);
  }
}

TEST(CallEnvelope, AKeyTheReaderReadsIsRefusedWhenRepeatedAndOtherRepeatsAreIgnored) {
  // A repeat is refused even when both values are equal or null, and it outranks a wrong type: cmd
  // given as 7 and then as a string reports the duplicate. Repeats of unknown keys such as id, or
  // inside a nested object such as note, do not matter.
  const struct {
    std::string text;
    std::string refusal;  // empty: the call is read, as `name`
    std::string name;
  } cases[] = {
      {R"({"cmd":"get_project","cmd":"list_projects"})", "invalid command call: duplicate field `cmd`", ""},
      {R"({"cmd":"list_projects","cmd":"list_projects"})", "invalid command call: duplicate field `cmd`", ""},
      {R"({"cmd":7,"cmd":"list_projects"})", "invalid command call: duplicate field `cmd`", ""},
      {R"({"cmd":"get_project","args":"{\"projectId\":\"p\"}","args":"{}"})",
       "invalid command call: duplicate field `args`", ""},
      {R"({"cmd":"get_project","args":null,"args":null})", "invalid command call: duplicate field `args`", ""},
      {R"({"cmd":"get_project","bytes":false,"bytes":true})", "invalid command call: duplicate field `bytes`", ""},
      {R"({"id":1,"cmd":"list_projects","id":2,"note":{"a":1,"a":2}})", "", "list_projects"},
      // A call carrying bytes reads no arguments.
      {R"({"cmd":"get_project","bytes":true,"args":"{}","args":"{}"})", "", "get_project"},
  };
  for (const auto& c : cases) {
    auto call = read_call_envelope(c.text);
    // An empty refusal marks a row that must be read, and name is compared just for those rows.
    if (c.refusal.empty()) {
      ASSERT_TRUE(call) << c.text << " " << call.error();
      EXPECT_EQ(call->name, c.name);
    } else {
      ASSERT_FALSE(call) << c.text;
      EXPECT_EQ(call.error(), c.refusal) << c.text;
    }
  }
}

}  // namespace
}  // namespace kelvoran::shell
