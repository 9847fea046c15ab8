// The build_storage_ledger reply pinned byte for byte on a fixed archive: every state, the three
// holder kinds in their order, ids that sort by byte, shared content, texts that need escaping or
// repair, released rows and holders that hold nothing. The ledger's way of gathering its rows
// may change; what the page receives may not.
#include <gtest/gtest.h>

#include <regex>

#include "core/clock.hpp"
#include "custody_fixture.hpp"
#include "maintenance/storage_ledger.hpp"

namespace kelvoran {
namespace {

using testing::CustodyArchive;
using testing::TestArchive;

// The caller gives the id and time, which must be the same on each run for the reply to match.
// Values are joined into the SQL unescaped, so none may hold a single quote. The size is 0, yet
// the reply shows 20 for the shared content, so the ledger does not take sizes from snapshots.
void add_snapshot_row(CustodyArchive& archive, const std::string& id, const std::string& file_id,
                      const std::string& hash, bool stored, int64_t at) {
  archive.exec("INSERT INTO snapshots (id, file_id, content_hash, size, mime_type, extension, stored, captured_at, "
               "created_at) VALUES ('" + id + "', '" + file_id + "', '" + hash + "', 0, NULL, 'png', " +
               (stored ? "1" : "0") + ", " + std::to_string(at) + ", " + std::to_string(at) + ")");
}

// The given time goes into analysed_at, and that is what the reply shows as the holder's time, not
// discovered_at, which is 1 here. The values must hold no single quote.
void add_artifact_row(CustodyArchive& archive, const std::string& id, const std::string& hash,
                      const std::string& name, const std::string& custody, int64_t at) {
  archive.exec("INSERT INTO artifacts (id, content_hash, display_name, source_path, byte_size, custody, format, "
               "extension, width, height, discovered_at, analysed_at, analysis_version, fingerprint, container, "
               "snapshot_id) VALUES ('" + id + "', '" + hash + "', '" + name + "', NULL, 0, '" + custody +
               "', NULL, NULL, NULL, NULL, 1, " + std::to_string(at) + ", 1, '', '{}', NULL)");
}

// The archive of the pinned reply. Hashes come from fixed bytes, ids and instants are fixed.
void build_fixture(CustodyArchive& archive) {
  // Content is set up in three ways: put_recorded writes bytes and a record, put_file the bytes
  // alone, and record the row alone. Combined with the holders added below, these give all four
  // states.
  const std::string shared = archive.put_recorded("shared by every kind");
  const std::string reclaimable = archive.put_file("nothing holds this");
  // The record says 999 bytes and the file has 18. The reply shows 999 as the size of the entry
  // but adds 18 to reclaimable_bytes and bytes_accounted.
  archive.record(reclaimable, 999);
  const std::string missing = sha256_hex("recorded and held, bytes gone");
  archive.record(missing, 41);
  // Stays untracked although an archived artifact holds it. Its 20 bytes count in bytes_accounted
  // but not in reclaimable_bytes.
  const std::string untracked_held = archive.put_file("unrecorded, archived");
  const std::string untracked = archive.put_file("unrecorded, unheld");
  // Has neither record nor bytes and is known through the two preservations alone, so its entry is
  // missing with a null size.
  const std::string preserved_absent = sha256_hex("preserved, never stored");
  const std::string released = sha256_hex("released by a sweep");
  // A record marked as not stored, with no file and no holder, gets no entry. That is why nine
  // hashes here give eight entries.
  archive.record(released, 12, /*stored=*/false);
  const std::string released_back = archive.put_file("released, file back");
  // The same kind of record, but with its file present, which makes the content reclaimable.
  archive.record(released_back, 19, false);
  const std::string only_unstored = archive.put_recorded("only a released snapshot names this");

  TestArchive& rows = archive.archive();
  // A hex escape runs on for as long as hex digits follow. The letter t is not one, so the
  // two-byte accented letter before it ends where it should.
  const std::string bureau = rows.add_project("Bureau \"B\" \xc3\xa9t\xc3\xa9", "/nowhere/bureau");
  const std::string cover = archive.new_file("art/cover.png");
  // In the reply the tab and the byte 1 are escaped, and the lone byte 0xff, which is not valid
  // UTF-8, becomes the replacement character.
  const std::string odd = rows.add_file(bureau, std::string("odd/tab\there\x01 and \xff.png"));
  const std::string plain = rows.add_file(bureau, "plain/one.png");

  // Added out of order: holders of one kind are sorted by the bytes of their ids, and capital B
  // (0x42) comes before small a (0x61), giving snp_B, snp_a, snp_b.
  add_snapshot_row(archive, "snp_b", cover, shared, true, 3000);
  add_snapshot_row(archive, "snp_a", odd, shared, true, 2000);
  add_snapshot_row(archive, "snp_B", plain, shared, true, 1000);
  // A released snapshot holds nothing, so this row is not listed for the shared content. For the
  // same reason snp_u below leaves its content reclaimable.
  add_snapshot_row(archive, "snp_aa", cover, shared, false, 4000);
  add_snapshot_row(archive, "snp_m", plain, missing, true, 5000);
  add_snapshot_row(archive, "snp_u", plain, only_unstored, false, 6000);
  add_artifact_row(archive, "art_z", shared, "found \"here\".png", "ARCHIVED", 7000);
  // Analysed but not archived, so it is not a holder.
  add_artifact_row(archive, "art_y", shared, "only analysed.png", "ANALYSED", 7100);
  add_artifact_row(archive, "art_x", untracked_held, "caf\xc3\xa9.jpg", "ARCHIVED", 7200);
  archive.add_preservation("Keep", {shared, preserved_absent, missing}, "MANUAL", 8000, "prs_2");
  // Listed before prs_2 because "1" sorts before "2" as text, although its time is later: the id
  // decides the order, not the time.
  archive.add_preservation("Route \\ one", {preserved_absent, shared}, "CONTINUITY_PATH", 8100, "prs_10");
  (void)reclaimable, (void)untracked, (void)released, (void)released_back;
}

// Written by the ledger as first built, one entry a line.
const char* const kPinnedReply =
    R"json({"entries":[{"content_hash":"2caa6d73c310ec8cee37985764926399290360e759a401c649dce638d703abc3","size":20,"state":"HELD","holders":[{"kind":"SNAPSHOT","id":"snp_B","label":"plain/one.png","context":"Bureau \"B\" été","at":1000,"withdrawable":false},{"kind":"SNAPSHOT","id":"snp_a","label":"odd/tab\there\u0001 and �.png","context":"Bureau \"B\" été","at":2000,"withdrawable":false},{"kind":"SNAPSHOT","id":"snp_b","label":"art/cover.png","context":"Atlas","at":3000,"withdrawable":false},{"kind":"ARCHIVED_ARTIFACT","id":"art_z","label":"found \"here\".png","context":null,"at":7000,"withdrawable":false},{"kind":"PRESERVATION","id":"prs_10","label":"Route \\ one","context":"CONTINUITY_PATH","at":8100,"withdrawable":true},{"kind":"PRESERVATION","id":"prs_2","label":"Keep","context":"MANUAL","at":8000,"withdrawable":true}],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"4310f1c58e7a765d3c8dfe8b3ff491a77a42760bddb39c495cc7d04a6c14452b","size":999,"state":"RECLAIMABLE","holders":[],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"578ce8618f44bf71ca3a084be2bf0255f5158ea48d8021bdfbdb8915b00b1690","size":35,"state":"RECLAIMABLE","holders":[],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"6021fe9f3ece4eb7a46c0f60ab62b873feb88287beb66a89d8ea7cdefc506c47","size":41,"state":"MISSING","holders":[{"kind":"SNAPSHOT","id":"snp_m","label":"plain/one.png","context":"Bureau \"B\" été","at":5000,"withdrawable":false},{"kind":"PRESERVATION","id":"prs_2","label":"Keep","context":"MANUAL","at":8000,"withdrawable":true}],"bytes_present":false,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"864b36f6f26ba561b5fbf6dc79435e425740378eab3f9ff9d9af2a5955603896","size":null,"state":"UNTRACKED","holders":[],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"c65eefb3d5da06c6457a2e5bed6a34dce618b89eae44ffcdede80d1c6bc029f5","size":null,"state":"MISSING","holders":[{"kind":"PRESERVATION","id":"prs_10","label":"Route \\ one","context":"CONTINUITY_PATH","at":8100,"withdrawable":true},{"kind":"PRESERVATION","id":"prs_2","label":"Keep","context":"MANUAL","at":8000,"withdrawable":true}],"bytes_present":false,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"d2e781895676f0d619a81c29f0c15e0b47cf79de436ae27a0774775bce76f1fe","size":null,"state":"UNTRACKED","holders":[{"kind":"ARCHIVED_ARTIFACT","id":"art_x","label":"café.jpg","context":null,"at":7200,"withdrawable":false}],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}},)json"
    R"json({"content_hash":"fd04ac0f3c6082bd15d87f095b076a169229d3c1c1809438493dacdafa9fe6b4","size":19,"state":"RECLAIMABLE","holders":[],"bytes_present":true,"integrity":{"state":"UNVERIFIED"}}],)json"
    R"json("held":1,"reclaimable":3,"missing":2,"untracked":2,"reclaimable_bytes":90,"held_bytes":20,"accounting":{"objects_examined":8,"holders_loaded":11,"queries_performed":4,"identities":8,"bytes_accounted":171,"elapsed_ms":0}})json";

// The elapsed time changes from run to run, so it is set to the 0 of the pinned text; the rest of
// the reply is compared as it comes.
std::string without_elapsed_time(const std::string& reply) {
  return std::regex_replace(reply, std::regex(R"("elapsed_ms":[0-9]+)"), R"("elapsed_ms":0)");
}

TEST(StorageLedgerReply, IsTheSameByteForByte) {
  CustodyArchive archive;
  build_fixture(archive);
  // The present is set past the grace period, so the unheld untracked file counts: 18 + 35 + 18 +
  // 19 gives the 90 reclaimable bytes. Within the period its 18 bytes would be left out.
  auto ledger = compute_storage_ledger(archive.db(), archive.store(), unix_millis() + 2 * kUntrackedGraceMs);
  ASSERT_TRUE(ledger.has_value()) << ledger.error().display();
  const std::string reply = without_elapsed_time(write_storage_ledger(*ledger));
  EXPECT_EQ(reply, kPinnedReply);
}

}  // namespace
}  // namespace kelvoran
