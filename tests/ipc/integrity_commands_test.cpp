// The integrity commands through the dispatcher, on a started archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::StartedArchive;

// GoogleTest builds this fixture anew for each test, so every test starts on its own archive. That
// is what lets totals such as 3 verified objects be exact.
class IntegrityCommands : public ::testing::Test {
 protected:
  StartedArchive archive;

  // Places an object without going through a command: the bytes are written at the path derived
  // from their own hash, then a row with their size is upserted. Tests can afterwards damage the
  // file alone and leave the row as it was. The returned hash is the key the commands take.
  std::string store_object(const std::string& bytes) {
    const std::string hash = sha256_hex(bytes);
    const std::string path = *object_path(archive.state()->paths.objects, hash);
    fs::create_directories(fs::path(path).parent_path());
    testing::write_file(path, bytes);
    // Held until the function returns, so the lock is free again before a test calls a command.
    auto lock = lock_database(*archive.state()->database);
    EXPECT_TRUE(upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1));
    return hash;
  }
  std::string object_file(const std::string& hash) { return *object_path(archive.state()->paths.objects, hash); }
  Json failure(const std::string& name, const Json& args) { return testing::failure_object(archive.call(name, args)); }
  // Takes the arguments as raw text because a Json object cannot hold the same key twice, and one
  // test needs exactly that. It also demands a PlainText reply, the kind given when the arguments
  // cannot be read.
  std::string plain_text(const std::string& name, const std::string& args_json) {
    const CommandReply reply = archive.call_raw(name, args_json);
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << testing::describe_reply(reply);
    return reply.body;
  }
};

TEST_F(IntegrityCommands, VerifyObjectChecksTheTextAsGivenUpTo128Bytes) {
  const Json too_long = failure("verify_object", {{"contentHash", std::string(129, 'a')}});
  EXPECT_EQ(too_long["code"], "INVALID");
  EXPECT_EQ(too_long["message"], "invalid input: content_hash is too long: 129 bytes, and the limit is 128");
  // 128 characters pass the length check but are still no SHA-256 hash, which has 64 hex digits.
  // The command then succeeds and reports the state UNREADABLE instead of failing.
  const Json at_limit = archive.call_ok("verify_object", {{"contentHash", std::string(128, 'a')}});
  EXPECT_EQ(at_limit["integrity"]["state"], "UNREADABLE");

  const std::string hash = store_object("recorded bytes");
  std::string upper = hash;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case is not folded to lower case: the text is judged as given. So recorded_size is null
  // too, although a row exists under the lower-case hash.
  const Json shouting = archive.call_ok("verify_object", {{"contentHash", upper}});
  EXPECT_EQ(shouting["integrity"]["reason"], "invalid input: not a valid sha-256 content hash: " + upper);
  EXPECT_EQ(shouting["recorded_size"], nullptr);

  // "recorded bytes" is 14 bytes long. Cutting the file to 5 leaves "recor", so the actual hash
  // and the byte count describe those 5 bytes, while recorded_size still gives 14 from the row.
  fs::resize_file(object_file(hash), 5);
  const Json first = archive.call_ok("verify_object", {{"contentHash", hash}});
  EXPECT_EQ(dump_json(first["integrity"]), R"({"state":"CORRUPT","expected":")" + hash + R"(","actual":")" +
                                               sha256_hex("recor") + R"(","bytes":5})");
  EXPECT_EQ(first["recorded_size"], 14);
  Json second = archive.call_ok("verify_object", {{"contentHash", hash}});
  // The instant is copied over so that the comparison below covers all the other fields.
  second["checked_at"] = first["checked_at"];
  EXPECT_EQ(first, second) << "two checks differ only in their instant";
}

TEST_F(IntegrityCommands, VerifyIntegrityReportsProgressAndTheWholeReport) {
  // The contents must differ, since equal bytes share one hash and would count as one object.
  for (int i = 0; i < 3; ++i) store_object("object " + std::to_string(i));
  const Json report = archive.call_ok("verify_integrity", {{"scope", {{"kind", "EVERYTHING"}}}});
  EXPECT_EQ(report["verified"], 3);
  EXPECT_EQ(report["accounting"]["objects_examined"], 3);
  EXPECT_EQ(report["statement"], "3 objects were read in full and their SHA-256 matched.");
  std::vector<std::string> payloads;
  // The shell records events of other names as well, so the progress events are picked out by
  // name. Each payload gives the number done so far: three objects give 0, 1 and 2, and no event
  // carries 3.
  for (const auto& event : archive.shell().events()) {
    if (event.name == "kelvoran://verify-progress") payloads.push_back(event.payload);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"done":0,"total":3})", R"({"done":1,"total":3})",
                                                R"({"done":2,"total":3})"}));
}

TEST_F(IntegrityCommands, TheScopeArgumentIsReadStrictly) {
  EXPECT_NE(plain_text("verify_integrity", R"({"scope":{"kind":"SOME"}})").find("unknown variant `SOME`"),
            std::string::npos);
  EXPECT_NE(plain_text("verify_integrity", R"({"scope":{"kind":"OBJECT"}})").find("missing field `content_hash`"),
            std::string::npos);
  EXPECT_NE(plain_text("verify_integrity", R"({"scope":{"kind":"OBJECT","content_hash":"a","content_hash":"b"}})")
                .find("duplicate field `content_hash`"),
            std::string::npos);
  // Here the scope has the right shape, so the reader accepts it and the length limit answers with
  // a coded failure instead of plain text.
  const Json too_long = failure("verify_integrity", {{"scope", {{"kind", "OBJECT"}, {"content_hash", std::string(129, 'f')}}}});
  EXPECT_EQ(too_long["message"], "invalid input: scope.content_hash is too long: 129 bytes, and the limit is 128");
  // An unknown key is ignored and is absent from the scope echoed in the report. "abc" is no valid
  // hash, yet the pass succeeds and counts it as unreadable.
  const Json one = archive.call_ok("verify_integrity", {{"scope", {{"kind", "OBJECT"}, {"content_hash", "abc"}, {"extra", 1}}}});
  EXPECT_EQ(dump_json(one["scope"]), R"({"kind":"OBJECT","content_hash":"abc"})");
  EXPECT_EQ(one["unreadable"], 1);
}

TEST_F(IntegrityCommands, TheHeldScopeAsksTheHoldersAtTheMomentOfAsking) {
  // This object has a row and a file but no holder, so it must be absent from the results.
  store_object("on record, held by nothing");
  const std::string preserved = sha256_hex("preserved without a row");
  {
    // The inner block drops the database lock before verify_integrity runs its own queries. The
    // member added here has neither a file nor an object row, which gives a null recorded_size and
    // "no bytes on disk".
    auto lock = lock_database(*archive.state()->database);
    ASSERT_TRUE(lock.execute(
        "INSERT INTO preservation_sets (id, label, source_kind, source_version, evidence, created_at) "
        "VALUES ('prs_1', 'keep', 'MANUAL', 1, '{}', 1);"
        "INSERT INTO preservation_members VALUES ('prs_1', '" + preserved + "', 1, 0)"));
  }
  const Json report = archive.call_ok("verify_integrity", {{"scope", {{"kind", "HELD"}}}});
  ASSERT_EQ(report["results"].size(), 1u);
  EXPECT_EQ(report["results"][0]["content_hash"], preserved);
  EXPECT_EQ(report["results"][0]["recorded_size"], nullptr);
  EXPECT_EQ(report["accounting"]["queries_performed"], 2);
  EXPECT_EQ(report["statement"],
            "0 objects verified. 1 object has no bytes on disk. This covered every object something currently holds, "
            "anything outside that scope is UNVERIFIED, not sound.");
}

TEST_F(IntegrityCommands, AStopAskedBeforeAPassStartsIsLost) {
  store_object("one");
  EXPECT_EQ(archive.call_ok("cancel_memory_work"), nullptr);
  // With no pass running, the request just leaves the flag raised. The next pass must discard it
  // at its start, or it would report itself cancelled with nothing verified.
  EXPECT_TRUE(archive.state()->memory_cancel->load());
  const Json report = archive.call_ok("verify_integrity", {{"scope", {{"kind", "EVERYTHING"}}}});
  EXPECT_EQ(report["accounting"]["cancelled"], false);
  EXPECT_EQ(report["verified"], 1);
}

TEST_F(IntegrityCommands, RepairAndTheLogAnswerThroughTheDispatcher) {
  const std::string hash = store_object("nothing carries this");
  // The row stays while the file goes, which makes the damage MISSING.
  fs::remove(object_file(hash));
  const Json plan = archive.call_ok("plan_repair", {{"contentHash", hash}});
  EXPECT_EQ(dump_json(plan), R"({"content_hash":")" + hash +
                                 R"(","damage":{"state":"MISSING"},"candidates":[],"chosen":null,"statement":"No source under KELVORAN's custody carries this content. It cannot be rebuilt from anything KELVORAN can verify."})");
  // A repair without a source is a successful reply that carries a refusal, so a caller has to
  // look at succeeded and not just at the kind of reply.
  const Json result = archive.call_ok("repair_object", {{"contentHash", hash}});
  EXPECT_EQ(result["succeeded"], false);
  EXPECT_EQ(result["source"], nullptr);
  EXPECT_TRUE(result["statement"].get<std::string>().starts_with("REFUSED. No source"));
  // The refused repair leaves no log entry. A null hash is accepted as well and gives the same
  // empty list.
  EXPECT_EQ(archive.call_ok("get_maintenance_log", {{"contentHash", hash}}), Json::array());
  EXPECT_EQ(archive.call_ok("get_maintenance_log", {{"contentHash", nullptr}}), Json::array());
  for (const char* name : {"plan_repair", "repair_object", "get_maintenance_log"}) {
    EXPECT_EQ(failure(name, {{"contentHash", std::string(129, 'a')}})["message"],
              "invalid input: content_hash is too long: 129 bytes, and the limit is 128")
        << name;
  }
}

}  // namespace
}  // namespace kelvoran
