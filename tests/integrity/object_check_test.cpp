/*
 * Checks how an object's file is classified by hashing its bytes against the hash that names it,
 * and how that state is joined with the size in the objects table. check_object_integrity needs
 * only the store's root and a hash; check_object_against_ledger adds the recorded size and the
 * time of the check. Files and rows are created separately, so either can be absent or disagree
 * with the other. Permission faults run in an unprivileged child that reports only true or false.
 * The last test fixes the JSON text of the states.
 */
#include "integrity/object_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/clock.hpp"
#include "database/object_rows.hpp"
#include "database/connection.hpp"
#include "integrity/integrity_fixture.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A test below writes an empty file under this hash and expects it to verify with 0 bytes.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class ObjectCheckTest : public ::testing::Test {
 protected:
  testing::TestArchive archive;
  ObjectStore store{archive.paths().objects, archive.paths().objects + "/.tmp"};

  // Writes the file without an objects row, while record adds a row without a file, so a test can
  // have either one alone.
  std::string put(const std::string& bytes) {
    const std::string hash = sha256_hex(bytes);
    write_file(*object_path(store.root(), hash), bytes);
    return hash;
  }
  void record(const std::string& hash, int64_t size) {
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(upsert_object_row(lock, hash, size, true, 1));
  }
};

TEST_F(ObjectCheckTest, ClassifiesEachStateOfTheFile) {
  const std::string good = put("good bytes");
  EXPECT_EQ(check_object_integrity(store.root(), good), IntegrityState::verified(10));

  const std::string damaged = put("original");
  // The new bytes go to the path of the old hash. The state then carries the expected hash from
  // the name, and the hash and length (9) of what was read.
  write_file(*object_path(store.root(), damaged), "tampered!");
  EXPECT_EQ(check_object_integrity(store.root(), damaged),
            IntegrityState::corrupt(damaged, sha256_hex("tampered!"), 9));

  const std::string absent = sha256_hex("never stored");
  EXPECT_EQ(check_object_integrity(store.root(), absent), IntegrityState::missing());
  fs::create_directories(*object_path(store.root(), absent));
  EXPECT_EQ(check_object_integrity(store.root(), absent), IntegrityState::missing()) << "a folder is no object";

  // The capital E alone makes this text an invalid hash. The result is unreadable with a reason,
  // not missing.
  const std::string upper = "E" + kEmptyHash.substr(1);
  EXPECT_EQ(check_object_integrity(store.root(), upper),
            IntegrityState::unreadable("invalid input: not a valid sha-256 content hash: " + upper));

  write_file(*object_path(store.root(), kEmptyHash), "");
  EXPECT_EQ(check_object_integrity(store.root(), kEmptyHash), IntegrityState::verified(0));
}

TEST_F(ObjectCheckTest, AFileThatFailsToReadIsUnreadableNamingItsPath) {
  // /proc/self/mem is a regular file whose first page can never be read, even by root.
  const std::string hash = sha256_hex("unreadable");
  const std::string path = *object_path(store.root(), hash);
  fs::create_directories(fs::path(path).parent_path());
  // The link is followed here and the read behind it fails. The reason names the object's own
  // path, not the link's target.
  fs::create_symlink("/proc/self/mem", path);
  EXPECT_EQ(check_object_integrity(store.root(), hash),
            IntegrityState::unreadable("i/o error on " + path + ": Input/output error (os error 5)"));
}

// Root reads every file, so the check meets the file in a child without root rights.
TEST_F(ObjectCheckTest, AFileWithoutReadPermissionIsUnreadable) {
  const std::string hash = put("private");
  const std::string path = *object_path(store.root(), hash);
  // Owning the file does not help the child's user, because mode 0 denies the owner as well.
  fs::permissions(path, fs::perms::none);
  const std::string root = store.root();
  EXPECT_TRUE(testing::run_unprivileged(archive.folder(), [&] {
    return check_object_integrity(root, hash) ==
           IntegrityState::unreadable("i/o error on " + path + ": Permission denied (os error 13)");
  }));
}

// The same fault where it matters, as root too: a child without root rights meets the file.
TEST(ObjectCheckUnprivileged, AFileWithModeZeroIsUnreadableAndKeepsItsRecordedSize) {
  testing::IntegrityArchive fx;
  const std::string hash = fx.store_object("locked away");
  const std::string path = fx.object_file(hash);
  const ArchivePaths paths = fx.archive.paths();
  const std::string root = fx.store.root();
  // The comparisons are made inside the body because the child hands back only its exit status; a
  // failed EXPECT there would not reach the parent. The child also opens its own database
  // connection rather than using one across the fork.
  const bool ok = testing::run_unprivileged(fx.archive.folder(), [&] {
    if (::chmod(path.c_str(), 0) != 0) return false;
    auto db = open_database(paths);
    if (!db) return false;
    auto check = check_object_against_ledger(**db, ObjectStore(root, root + "/.tmp"), hash);
    // The row still gives 11, the length of "locked away", although the file could not be read.
    return check && check->recorded_size == 11 &&
           check->integrity == IntegrityState::unreadable("i/o error on " + path + ": Permission denied (os error 13)");
  });
  EXPECT_TRUE(ok);
}

TEST_F(ObjectCheckTest, AddsTheLedgerSizeWhateverTheFileSays) {
  const std::string unrecorded = put("no row");
  // Taken before the check, so checked_at can be bounded from below without a fixed clock.
  const int64_t before = unix_millis();
  auto check = check_object_against_ledger(archive.db(), store, unrecorded);
  ASSERT_TRUE(check);
  EXPECT_EQ(check->content_hash, unrecorded);
  EXPECT_EQ(check->integrity, IntegrityState::verified(6));
  EXPECT_EQ(check->recorded_size, std::nullopt);
  EXPECT_GE(check->checked_at, before);

  const std::string gone = sha256_hex("row only");
  record(gone, 8);
  check = check_object_against_ledger(archive.db(), store, gone);
  EXPECT_EQ(check->integrity, IntegrityState::missing());
  EXPECT_EQ(check->recorded_size, 8);

  // The file has 12 bytes and its row says 999. Both numbers are reported side by side, and the
  // wrong size does not make the object corrupt.
  const std::string misrecorded = put("twelve bytes");
  record(misrecorded, 999);
  check = check_object_against_ledger(archive.db(), store, misrecorded);
  EXPECT_EQ(check->integrity, IntegrityState::verified(12)) << "the state depends on the hash alone";
  EXPECT_EQ(check->recorded_size, 999);

  // An invalid text is still looked up as given.
  {
    // The braces release the lock before the next check uses the same database.
    auto lock = lock_database(archive.db());
    ASSERT_TRUE(upsert_object_row(lock, "NOT-A-HASH", 3, false, 1));
  }
  check = check_object_against_ledger(archive.db(), store, "NOT-A-HASH");
  EXPECT_EQ(check->integrity.kind, IntegrityKind::UNREADABLE);
  EXPECT_EQ(check->recorded_size, 3);
}

TEST(IntegrityJson, TagsEachStateAndCarriesItsData) {
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::verified(5))), R"({"state":"VERIFIED","bytes":5})");
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::corrupt("e", "a", 7))),
            R"({"state":"CORRUPT","expected":"e","actual":"a","bytes":7})");
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::missing())), R"({"state":"MISSING"})");
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::untracked())), R"({"state":"UNTRACKED"})");
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::unverified())), R"({"state":"UNVERIFIED"})");
  EXPECT_EQ(dump_json(serialize_integrity_state(IntegrityState::unreadable("why"))),
            R"({"state":"UNREADABLE","reason":"why"})");
  // An absent recorded size is written as null, so the key stays in the JSON.
  ObjectCheck check{"h", IntegrityState::missing(), std::nullopt, 42};
  EXPECT_EQ(dump_json(serialize_object_check(check)),
            R"({"content_hash":"h","integrity":{"state":"MISSING"},"recorded_size":null,"checked_at":42})");
  check.recorded_size = 9;
  EXPECT_EQ(serialize_object_check(check)["recorded_size"], 9);
}

}  // namespace
}  // namespace kelvoran
