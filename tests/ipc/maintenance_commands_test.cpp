// Retention, collection, audit and memory report through the dispatcher, on a started archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "database/object_rows.hpp"
#include "store/object_store.hpp"
#include "support/started_archive.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using testing::StartedArchive;

TEST(MaintenanceCommands, ThePolicyArgumentsForms) {
  StartedArchive archive;
  EXPECT_EQ(archive.call_ok("get_retention_policy"), "KEEP_EVERYTHING");
  // The bare name and the object with a null value mean the same policy. A day count must fit 32
  // unsigned bits, so 4294967295 is the largest accepted and 4294967296 is among the refused
  // values below.
  const Json accepted[] = {"KEEP_EVERYTHING", Json({{"KEEP_EVERYTHING", nullptr}}), Json({{"KEEP_DAYS", 30}}),
                           Json({{"KEEP_DAYS", 4294967295u}})};
  for (const Json& policy : accepted) {
    const Json preview = archive.call_ok("preview_retention", {{"policy", policy}});
    EXPECT_EQ(preview["events_removed"], 0) << policy.dump();
  }
  // These fail while the argument is being read, so the answer is plain text without a code: a
  // missing day count, wrong letter case, no key or two keys, a fraction, a negative, a number
  // given as a string, or a value that is neither name nor object.
  const Json refused[] = {"KEEP_DAYS", "keep_everything", Json::object(), Json({{"KEEP_DAYS", 30}, {"X", 1}}),
                          Json({{"KEEP_DAYS", 1.5}}), Json({{"KEEP_DAYS", -1}}), Json({{"KEEP_DAYS", "30"}}),
                          Json({{"KEEP_DAYS", 4294967296u}}), Json({{"KEEP_EVERYTHING", 1}}), Json(7),
                          Json::array()};
  for (const Json& policy : refused) {
    const CommandReply reply = archive.call("preview_retention", {{"policy", policy}});
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << policy.dump() << " " << testing::describe_reply(reply);
  }
  for (const char* command : {"preview_retention", "apply_retention"}) {
    // Zero has the right shape and passes the reader, so it is refused later with a coded failure,
    // by the preview and by the real change alike.
    const Json zero = testing::failure_object(archive.call(command, {{"policy", {{"KEEP_DAYS", 0}}}}));
    EXPECT_EQ(zero["code"], "INVALID");
    EXPECT_EQ(zero["message"], "invalid input: a retention must keep at least one day");
  }
  // Neither the previews nor the refused apply_retention may have changed the stored policy.
  EXPECT_EQ(archive.call_ok("get_retention_policy"), "KEEP_EVERYTHING");
  const Json applied = archive.call_ok("apply_retention", {{"policy", {{"KEEP_DAYS", 90}}}});
  EXPECT_EQ(applied.dump(), R"({"policy":{"KEEP_DAYS":90},"snapshots_released":0,"objects_deleted":0,"bytes_freed":0})");
  EXPECT_EQ(archive.call_ok("get_retention_policy"), Json({{"KEEP_DAYS", 90}}));
  // The report must show the policy just applied, not the one the archive started with.
  EXPECT_EQ(archive.call_ok("get_memory_report")["policy"], Json({{"KEEP_DAYS", 90}}));
}

TEST(MaintenanceCommands, CheckThenReclaimAndTheAuditBetween) {
  StartedArchive archive;
  // The object gets a file and a row but no snapshot or preservation, so nothing keeps it from
  // collection.
  const std::string bytes = "nothing holds these bytes";
  const std::string hash = sha256_hex(bytes);
  const std::string path = *object_path(archive.state()->paths.objects, hash);
  testing::write_file(path, bytes);
  {
    auto lock = lock_database(*archive.state()->database);
    ASSERT_TRUE(upsert_object_row(lock, hash, static_cast<int64_t>(bytes.size()), true, 1));
  }
  // dryRun has no default: leaving it out is refused, so a caller must say whether files may be
  // deleted.
  const CommandReply missing_flag = archive.call("collect_garbage");
  EXPECT_EQ(missing_flag.kind, ReplyKind::PlainText);
  // A dry run reports what would go, so objects_deleted is 1 although the file is still there.
  const Json check = archive.call_ok("collect_garbage", {{"dryRun", true}});
  EXPECT_EQ(check["objects_deleted"], 1);
  EXPECT_EQ(check["dry_run"], true);
  EXPECT_TRUE(std::filesystem::exists(path));
  // The audit and the memory report have to come before the real run, while the object still
  // exists. They must agree with the dry run: one unreferenced object, and all 25 of its bytes
  // reclaimable.
  const Json audit = archive.call_ok("audit_store");
  EXPECT_EQ(audit["unreferenced_objects"], 1);
  EXPECT_EQ(archive.call_ok("get_memory_report")["reclaimable_bytes"], static_cast<int64_t>(bytes.size()));
  const Json reclaim = archive.call_ok("collect_garbage", {{"dryRun", false}});
  EXPECT_EQ(reclaim["objects_deleted"], 1);
  EXPECT_EQ(reclaim["bytes_freed"], static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(archive.call_ok("audit_store")["unreferenced_objects"], 0);
}

}  // namespace
}  // namespace kelvoran
