/*
 * Pins down how database records look from outside: the form of generated ids, the keys, order and
 * nulls of their JSON, and how tag texts are read back into enums. Default-built records are
 * enough for the key-order checks, because a key is written even when its value is missing. Two
 * comparisons against complete dump_json output then fix order, values and spacing together. No
 * database is opened, and the tests share no state, only a helper that lists keys.
 */
#include "database/records.hpp"

#include <gtest/gtest.h>

#include <set>

#include "database/record_id.hpp"

namespace kelvoran {
namespace {

// Keeps the keys in iteration order, so comparing with a vector checks their order too; a set
// would hide a reordering.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(RecordId, IsPrefixUnderscoreAnd32HexOfAVersion4Uuid) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const RecordId id = new_record_id("evt");
    // 3 letters, an underscore and 32 hex digits make 36. ASSERT stops here on a wrong length,
    // before the fixed positions below are indexed.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id.substr(0, 4), "evt_");
    for (char c : id.substr(4)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[4 + 12], '4') << "version nibble: " << id;                       // byte 6, high nibble
    // Sixteen digits, so bytes 0 to 7, come before this one. The variant sets the top two bits of
    // byte 8 to 10, which leaves only 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[4 + 16]), std::string::npos) << id;    // RFC 4122 variant
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RecordJson, KeysComeInTheirFixedOrder) {
  EXPECT_EQ(keys_of(serialize_project(ProjectRecord{})),
            (std::vector<std::string>{"id", "name", "root_path", "created_at", "updated_at", "last_scan_at"}));
  EXPECT_EQ(keys_of(serialize_file_record(FileRecord{})),
            (std::vector<std::string>{"id", "project_id", "current_path", "original_path", "extension", "created_at",
                                      "last_seen_at", "status"}));
  EXPECT_EQ(keys_of(serialize_snapshot_record(SnapshotRecord{})),
            (std::vector<std::string>{"id", "file_id", "content_hash", "size", "mime_type", "extension", "stored",
                                      "captured_at", "created_at"}));
  const Json events = serialize_event_records({HistoryEvent{}});
  // Must hold before events[0] is read below.
  ASSERT_TRUE(events.is_array());
  EXPECT_EQ(keys_of(events[0]),
            (std::vector<std::string>{"id", "project_id", "file_id", "event_type", "timestamp", "previous_path",
                                      "new_path", "previous_snapshot_id", "snapshot_id", "source_snapshot_id",
                                      "evidence", "path", "extension", "size", "content_hash", "deduplicated"}));
}

TEST(RecordJson, WritesMissingValuesAsNullAndTagsAsTexts) {
  ProjectRecord project{"prj_1", "Name", "/root", 5, 6, std::nullopt};
  EXPECT_EQ(dump_json(serialize_project(project)),
            R"({"id":"prj_1","name":"Name","root_path":"/root","created_at":5,"updated_at":6,"last_scan_at":null})");
  // A negative time is still a value: it is written as a number and not taken for a missing one.
  project.last_scan_at = -7;
  EXPECT_EQ(serialize_project(project)["last_scan_at"], -7);

  FileRecord file{"fil_1", "prj_1", "a/b.png", "b.png", "png", 1, 2, FileStatus::DELETED};
  EXPECT_EQ(serialize_file_record(file)["status"], "DELETED");

  HistoryEvent event;
  event.event_type = EventType::RESTORE;
  event.evidence = EventEvidence::CONTENT_MATCH;
  event.deduplicated = true;
  event.size = 12;
  const Json json = serialize_event_record(event);
  EXPECT_EQ(json["event_type"], "RESTORE");
  EXPECT_EQ(json["evidence"], "CONTENT_MATCH");
  EXPECT_EQ(json["deduplicated"], true);
  EXPECT_EQ(json["size"], 12);
  EXPECT_TRUE(json["file_id"].is_null());
  EXPECT_TRUE(json["content_hash"].is_null());
  // An empty list gives an empty array, not null.
  EXPECT_EQ(dump_json(serialize_event_records({})), "[]");
}

// Tags match exactly, with case and trailing blanks counting. An unknown event type gives nullopt,
// while unknown evidence falls back to WATCHER and an unknown status to ACTIVE.
TEST(RecordTags, ReadLeniently) {
  EXPECT_EQ(parse_event_type("RESTORE"), EventType::RESTORE);
  EXPECT_EQ(parse_event_type("restore"), std::nullopt);
  EXPECT_EQ(parse_event_type("CREATED"), std::nullopt);
  EXPECT_EQ(parse_event_evidence("SCAN"), EventEvidence::SCAN);
  EXPECT_EQ(parse_event_evidence("CONTENT_MATCH"), EventEvidence::CONTENT_MATCH);
  EXPECT_EQ(parse_event_evidence("RESTORE"), EventEvidence::RESTORE);
  EXPECT_EQ(parse_event_evidence("WATCHER"), EventEvidence::WATCHER);
  EXPECT_EQ(parse_event_evidence("scan"), EventEvidence::WATCHER);
  EXPECT_EQ(parse_file_status("DELETED"), FileStatus::DELETED);
  EXPECT_EQ(parse_file_status("deleted"), FileStatus::ACTIVE);
  EXPECT_EQ(parse_file_status("DELETED "), FileStatus::ACTIVE);
}

}  // namespace
}  // namespace kelvoran
