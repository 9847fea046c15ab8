// explain_claim through the dispatcher of a started archive: the claim's two forms, the reader's
// refusal texts, the length limit of each field name, and the reply as written.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::StartedArchive;

// Sends explain_claim requests through a started archive and checks the replies. An accepted claim
// comes back as a JSON explanation, a claim that cannot be read comes back as plain text, and a
// readable claim that fails later comes back as an object with a code and a message. `record` puts
// an object file and its database rows in place first, so that an accepted claim has something to
// explain. The refusal and length tests need no such rows.
class ExplainClaimCommand : public ::testing::Test {
 protected:
  // Text given as the whole argument object (so that keys may repeat).
  std::string plain_text(const std::string& args_json) {
    // The text goes in raw because a Json object keeps one value per key, so building the
    // arguments as Json would lose the second `content_hash` before the reader saw it.
    const CommandReply reply = archive.call_raw("explain_claim", args_json);
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << testing::describe_reply(reply);
    return reply.body;
  }
  Json failure(const Json& claim) { return testing::failure_object(archive.call("explain_claim", {{"claim", claim}})); }

  // A recorded version of `bytes` in a project of its own.
  std::string record(const std::string& bytes) {
    // The hash of the bytes names the object, gives its path and fills the snapshot's
    // content_hash, so the three agree and the integrity check can come out VERIFIED.
    const std::string hash = sha256_hex(bytes);
    const std::string path = *object_path(archive.state()->paths.objects, hash);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testing::write_file(path, bytes);
    auto lock = lock_database(*archive.state()->database);
    EXPECT_TRUE(upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1));
    // Parents come before the rows that name them: project, file, snapshot. The snapshot's size is
    // the literal 5, which fits the five-byte text "bytes" used below.
    EXPECT_TRUE(lock.execute(
        "INSERT INTO projects (id, name, root_path, created_at, updated_at) VALUES ('prj_1', 'Desk', '/desk', 1, 1);"
        "INSERT INTO files (id, project_id, current_path, original_path, created_at, last_seen_at, status) "
        "VALUES ('fil_1', 'prj_1', 'a.png', 'a.png', 1, 1, 'ACTIVE');"
        "INSERT INTO snapshots (id, file_id, content_hash, size, stored, captured_at, created_at) "
        "VALUES ('snp_1', 'fil_1', '" + hash + "', 5, 1, 1, 1);"));
    return hash;
  }

  StartedArchive archive;
};

TEST_F(ExplainClaimCommand, BothFormsOfAClaimAreExplainedAndTheClaimIsEchoedAsAnObject) {
  const std::string hash = record("bytes");
  // The tag stands last and an unknown `note` comes along: neither the order of the keys nor the
  // extra one stops the claim.
  const Json from_object = archive.call_ok(
      "explain_claim", {{"claim", {{"note", "ignored"}, {"content_hash", hash}, {"kind", "ANCHOR"}}}});
  // Two plain strings in braces make a Json array, here ["ANCHOR", hash], while a list of key and
  // value pairs makes an object.
  const Json from_array = archive.call_ok("explain_claim", {{"claim", {"ANCHOR", hash}}});
  for (const Json* e : {&from_object, &from_array}) {
    // Compared as text, so the key order counts too: `kind` first and no `note`, whichever form
    // was sent.
    EXPECT_EQ((*e)["claim"].dump(), R"({"kind":"ANCHOR","content_hash":")" + hash + R"("})");
    EXPECT_EQ((*e)["headline"], "KELVORAN recorded this exact content at 1 recorded moment");
    EXPECT_EQ((*e)["inputs"][0]["integrity"]["state"], "VERIFIED");
    EXPECT_EQ(e->size(), 13u);
  }
  const CommandReply reply = archive.call("explain_claim", {{"claim", {{"kind", "OCCURRENCE"}, {"snapshot_id", "snp_1"}}}});
  ASSERT_EQ(reply.kind, ReplyKind::Success) << testing::describe_reply(reply);
  EXPECT_EQ(Json::parse(reply.body).dump(), reply.body) << "compact, no whitespace between tokens";
  EXPECT_NE(reply.body.find(R"("currency":{"state":"NOT_VERSIONED"},)"), std::string::npos);
  EXPECT_NE(reply.body.find("\u2026"), std::string::npos) << "the ellipsis is written as itself";
}

TEST_F(ExplainClaimCommand, AClaimTheReaderCannotTakeIsRefusedWithItsText) {
  const std::string lead = "invalid args `claim` for command `explain_claim`: ";
  const std::string kinds = "expected one of `RELATION`, `ANCHOR`, `OCCURRENCE`, `PRESERVATION`";
  // Each text is paired with what follows the lead. An array's length is counted in two ways: with
  // the tag alone the reply says length 0, since nothing is left after the tag, while
  // ["ANCHOR","a","b"] says length 3, tag included. A field of another kind is passed over, so
  // RELATION with only `content_hash` lacks `id`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({})", "command explain_claim missing required key claim"},
      {R"({"claim":{}})", "missing field `kind`"},
      {R"({"claim":{"kind":"ANCHOR"}})", "missing field `content_hash`"},
      {R"({"claim":{"kind":"RELATION","content_hash":"x"}})", "missing field `id`"},
      {R"({"claim":{"kind":"OCCURRENCE","id":"x"}})", "missing field `snapshot_id`"},
      {R"({"claim":{"kind":"anchor","content_hash":"x"}})", "unknown variant `anchor`, " + kinds},
      {R"({"claim":{"kind":"ANCHOR","content_hash":"a","content_hash":"b"}})", "duplicate field `content_hash`"},
      {R"({"claim":{"id":"a","kind":"PRESERVATION","id":"b"}})", "duplicate field `id`"},
      {R"({"claim":"ANCHOR"})", "invalid type: string \"ANCHOR\", expected internally tagged enum Claim"},
      {R"({"claim":5})", "invalid type: integer `5`, expected internally tagged enum Claim"},
      {R"({"claim":null})", "invalid type: null, expected internally tagged enum Claim"},
      {R"({"claim":{"kind":"ANCHOR","content_hash":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"claim":[]})", "missing field `kind`"},
      {R"({"claim":["RELATION"]})", "invalid length 0, expected struct variant Claim::Relation with 1 element"},
      {R"({"claim":["ANCHOR"]})", "invalid length 0, expected struct variant Claim::Anchor with 1 element"},
      {R"({"claim":["OCCURRENCE"]})", "invalid length 0, expected struct variant Claim::Occurrence with 1 element"},
      {R"({"claim":["PRESERVATION"]})", "invalid length 0, expected struct variant Claim::Preservation with 1 element"},
      {R"({"claim":["ANCHOR","a","b"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"claim":["ANCHOR",["a"]]})", "invalid type: sequence, expected a string"},
      {R"({"claim":["SOMETHING","a"]})", "unknown variant `SOMETHING`, " + kinds},
  };
  for (const auto& [args, reason] : cases) EXPECT_EQ(plain_text(args), lead + reason) << args;
}

TEST_F(ExplainClaimCommand, EachFieldNameTakesOneHundredAndTwentyEightBytesAndRefusesTheNext) {
  struct Case {
    const char* kind;
    const char* member;
    std::string not_found;  // the reply to 128 bytes of 'a': looked up, nothing there
  };
  const std::string a128(128, 'a');
  // The ANCHOR text shortens the value to its first 12 characters; the others repeat all 128.
  const std::vector<Case> cases = {
      {"RELATION", "id", "relation " + a128 + " not found"},
      {"ANCHOR", "content_hash", "recorded content aaaaaaaaaaaa not found"},
      {"OCCURRENCE", "snapshot_id", "snapshot " + a128 + " not found"},
      {"PRESERVATION", "id", "preservation " + a128 + " not found"},
  };
  for (const auto& c : cases) {
    // The parentheses round Json{...} keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(failure({{"kind", c.kind}, {c.member, a128}}), (Json{{"code", "NOT_FOUND"}, {"message", c.not_found}}))
        << c.kind;
    const std::string field = std::string("claim.") + c.member;
    // The 129-byte value answers INVALID where 128 bytes answered NOT_FOUND, so the length is
    // refused before a missing row can be reported.
    EXPECT_EQ(failure({{"kind", c.kind}, {c.member, a128 + "a"}}),
              (Json{{"code", "INVALID"},
                    {"message", "invalid input: " + field + " is too long: 129 bytes, and the limit is 128"}}))
        << c.kind;
    // Bytes are counted, not characters: 65 two-byte letters are 130 bytes.
    std::string wide;
    for (int i = 0; i < 65; ++i) wide += "\u00e9";
    // Sent as an array, which has no keys, yet the refusal still names the field.
    EXPECT_EQ(failure({c.kind, wide})["message"],
              "invalid input: " + field + " is too long: 130 bytes, and the limit is 128");
  }
}

}  // namespace
}  // namespace kelvoran
