/*
 * Checks the store that keeps file contents under their SHA-256 hash, and the database rows that
 * go with it. Bytes are first staged: copied to a temporary file while being hashed, then admitted
 * under an expected hash, or dropped. store_file_object and store_new_file join these steps, and
 * store_or_confirm_under_lock adds a callback that runs under the database lock once the object is
 * there. Other tests cover walking the folder and updating object rows. Much rests on counting
 * files afterwards, since a refusal must leave neither an object nor a staged copy.
 */
#include "store/object_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/clock.hpp"
#include "support/answer_within.hpp"
#include "support/file_swaps.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The SHA-256 of the text abc and of no bytes at all. HashesFilesAndBytes confirms both, and the
// other tests build on them.
const std::string kAbcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// For staging tests about copying itself: the whole source, however long.
constexpr uint64_t kUnbounded = UINT64_MAX;

// Counts regular files at any depth. A missing folder counts as 0, because the error code ends the
// loop before it starts. The staging folder lies inside the store root, so a count on root
// includes staged leftovers.
size_t files_in(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

// The members are initialised in the order they are declared, and each one uses those before it,
// so reordering them would build paths from strings that do not exist yet.
class ObjectStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string root = dir.sub("objects");
  std::string staging = root + "/.tmp";
  ObjectStore store{root, staging};

  // Also creates root, the parent of staging. Staging into a folder that does not exist fails, as
  // a test below shows.
  void SetUp() override { fs::create_directories(staging); }

  // The descriptor passes to stage_object, which closes it on success and on failure, so there is
  // no close here and a caller must not add one.
  Result<StagedObject> stage_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return stage_object(staging, fd, path, kUnbounded);
  }
  std::string source(const std::string& name, const std::string& bytes) {
    const std::string path = dir.sub("src/" + name);
    write_file(path, bytes);
    return path;
  }
  // A source file of these bytes, expected to hold them.
  SourceFile source_file(const std::string& name, const std::string& bytes) {
    return SourceFile{source(name, bytes), bytes.size()};
  }
};

// Covers an upper-case digit, 63 and 65 characters, a letter beyond f, a trailing space, empty
// text and dashes. Each must be refused by the check itself, by the path builder and by the
// reader, while the presence test simply answers no.
TEST(ContentHashText, RefusesAnythingButSixtyFourLowerCaseHexDigits) {
  std::string upper = kAbcHash;
  upper[10] = 'F';
  for (const std::string& text : {upper, kAbcHash.substr(0, 63), kAbcHash + "0", std::string(64, 'g'),
                                  kAbcHash.substr(0, 63) + " ", std::string(), std::string(64, '-')}) {
    EXPECT_FALSE(is_content_hash(text)) << text;
    auto path = object_path("/store", text);
    ASSERT_FALSE(path) << text;
    EXPECT_EQ(path.error().display(), "invalid input: not a valid sha-256 content hash: " + text);
    EXPECT_EQ(read_object("/store", text).error().code(), ErrorCode::INVALID);
    EXPECT_FALSE(object_file_present("/store", text));
  }
  // The first two digits name a folder and the other 62 the file in it, so ba7816... is stored as
  // ba/7816...
  EXPECT_EQ(*object_path("/store", kAbcHash), "/store/ba/" + kAbcHash.substr(2));
}

TEST_F(ObjectStoreTest, HashesFilesAndBytes) {
  EXPECT_EQ(sha256_hex("abc"), kAbcHash);
  EXPECT_EQ(sha256_hex(""), kEmptyHash);
  auto digest = hash_file(source("abc", "abc"));
  ASSERT_TRUE(digest);
  EXPECT_EQ(digest->content_hash, kAbcHash);
  EXPECT_EQ(digest->size, 3u);
  // Several read chunks.
  const std::string big(3 * 65536 + 17, 'x');
  // The file is 3 * 65536 + 17 = 196625 bytes long, so its length is not a multiple of 65536 and a
  // short last piece has to be hashed too. The in-memory hash is the reference.
  auto big_digest = hash_file(source("big", big));
  EXPECT_EQ(big_digest->content_hash, sha256_hex(big));
  EXPECT_EQ(big_digest->size, big.size());
  auto missing = hash_file(dir.sub("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "i/o error on " + dir.sub("nope") + ": No such file or directory (os error 2)");
}

TEST_F(ObjectStoreTest, StagesFromTheCurrentPositionAndAdmitsUnderTheHash) {
  const std::string path = source("a", "skipabc");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Moves past the four bytes of "skip". Staging reads on from there, so the three bytes left are
  // abc and the hash is the known one.
  ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
  auto staged = stage_object(staging, fd, path, kUnbounded);
  ASSERT_TRUE(staged) << staged.error().display();
  EXPECT_EQ(staged->content_hash(), kAbcHash);
  EXPECT_EQ(staged->size(), 3u);
  EXPECT_EQ(fs::path(staged->temp_path()).parent_path(), fs::path(staging));
  // rfind with position 0 can match just at the start, so this asks whether the name begins with
  // the process id and a dot.
  EXPECT_EQ(fs::path(staged->temp_path()).filename().string().rfind(std::to_string(::getpid()) + ".", 0), 0u);
  EXPECT_TRUE(staged->temp_path().ends_with(".part"));
  // fcntl fails with -1 on a descriptor that is no longer open.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the source descriptor is closed";

  // Admission takes the staged object over. Afterwards the bytes are at their address and the
  // staging folder is empty.
  auto admitted = admit_staged_object(std::move(*staged), root, kAbcHash);
  ASSERT_TRUE(admitted) << admitted.error().display();
  EXPECT_FALSE(admitted->already_present);
  EXPECT_EQ(admitted->size, 3u);
  EXPECT_EQ(*read_object(root, kAbcHash), "abc");
  EXPECT_TRUE(object_file_present(root, kAbcHash));
  EXPECT_EQ(files_in(staging), 0u);

  // The same content again: the staged copy is dropped and the stored file's size reported.
  auto again = admit_staged_object(*stage_file(source("b", "abc")), root, kAbcHash);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_present);
  EXPECT_EQ(again->size, 3u);
  EXPECT_EQ(files_in(staging), 0u);
  // Counted from root, so this shows one object for two admissions and no staged file left beside
  // it.
  EXPECT_EQ(files_in(root), 1u);
}

TEST_F(ObjectStoreTest, LargeSourcesHashTheSameWhileCopied) {
  // Around the size where hashing moves to a helper thread, and around its slot size.
  for (const size_t size : {size_t{8 << 20} - 1, size_t{8 << 20}, size_t{16 << 20}, size_t{(17 << 20) + 12345}}) {
    // The sizes are 8388607, 8388608, 16777216 and 17838137 bytes: just below and at 8 MiB,
    // exactly 16 MiB, and a length that is no round multiple.
    std::string bytes(size, '\0');
    uint32_t x = static_cast<uint32_t>(size);
    // Fills the buffer from a generator seeded with the size, so a failure can be repeated.
    // Unsigned overflow wraps by definition, and the top eight bits of each step become the byte.
    // Varied bytes let a swapped or repeated block show up in the hash, which a constant fill
    // would hide.
    for (char& c : bytes) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    const std::string path = source("large", bytes);
    auto staged = stage_file(path);
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(staged->content_hash(), sha256_hex(bytes)) << size;
    EXPECT_EQ(staged->size(), size);
    EXPECT_EQ(read_file(staged->temp_path()), bytes) << size;

    // This path is given no hash and reports the one it computed. The staged copy above was not
    // admitted, so the object is still new and already_present must be false.
    auto stored = store_new_file(store, SourceFile{path, bytes.size()});
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->digest.content_hash, sha256_hex(bytes));
    EXPECT_EQ(stored->digest.size, size);
    EXPECT_FALSE(stored->admission.already_present);
    EXPECT_EQ(*read_object(root, stored->digest.content_hash), bytes);
  }
  EXPECT_EQ(files_in(staging), 0u) << "the staged copies above were dropped when they went out of scope";
}

TEST_F(ObjectStoreTest, RefusesBytesOfferedUnderAnotherHashAndLeavesNothing) {
  auto staged = stage_file(source("a", "abc"));
  ASSERT_TRUE(staged);
  auto admitted = admit_staged_object(std::move(*staged), root, kEmptyHash);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().display(),
            "conflict: the bytes read hash to ba7816bf8f01\u2026 and were offered as e3b0c44298fc\u2026, so they were "
            "not admitted under an identity they do not have");
  // root contains the staging folder, so zero means that neither an object nor the staged copy is
  // left.
  EXPECT_EQ(files_in(root), 0u);

  auto invalid_offer = admit_staged_object(*stage_file(source("b", "abc")), root, "ABC");
  // "ABC" is no valid hash, yet the answer is CONFLICT and not INVALID: the offered text is
  // compared with the computed hash before it is used as an address.
  EXPECT_EQ(invalid_offer.error().code(), ErrorCode::CONFLICT);
  EXPECT_EQ(files_in(root), 0u);
}

TEST_F(ObjectStoreTest, ADiscardedStagedObjectDeletesItsFile) {
  std::string temp;
  {
    // The inner block ends the life of the staged object without admitting it, and its destructor
    // removes the file. The path is copied out first so it can be checked afterwards.
    auto staged = stage_file(source("a", "abc"));
    ASSERT_TRUE(staged);
    temp = staged->temp_path();
    EXPECT_TRUE(fs::exists(temp));
  }
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ObjectStoreTest, StagingIntoAMissingFolderFailsOnTheTemporaryPath) {
  const std::string path = source("a", "abc");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  auto staged = stage_object(dir.sub("no/such"), fd, path, kUnbounded);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind, ErrorKind::IoAt);
  // The error names the temporary file that could not be created, not the source, which was
  // readable.
  EXPECT_TRUE(staged.error().path.starts_with(dir.sub("no/such/")));
  // The descriptor is closed on this early failure as well, so callers need no separate clean-up.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

TEST_F(ObjectStoreTest, ReadObjectReportsAMissingObjectByItsHash) {
  auto missing = read_object(root, kAbcHash);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), ErrorCode::OBJECT_MISSING);
  EXPECT_EQ(missing.error().display(), "snapshot content is not available locally: " + kAbcHash);
  // A folder at the address is no object either, but it is not "missing" to a reader.
  fs::create_directories(*object_path(root, kAbcHash));
  EXPECT_FALSE(object_file_present(root, kAbcHash));
  // Something does exist at the address, so the reader reports an I/O error with its path rather
  // than OBJECT_MISSING.
  EXPECT_EQ(read_object(root, kAbcHash).error().kind, ErrorKind::IoAt);
}

TEST_F(ObjectStoreTest, TwoThreadsStoringTheSameBytesBothSucceedWithOneObject) {
  const std::string bytes(1 << 20, 'q');
  const std::string hash = sha256_hex(bytes);
  for (int round = 0; round < 20; ++round) {
    // Removes the folder that holds the object, so both threads start each round with nothing
    // stored and have to compete to create it.
    fs::remove_all(root + "/" + hash.substr(0, 2));
    const std::string a = source("a", bytes);
    const std::string b = source("b", bytes);
    Result<ObjectAdmission> first, second;
    std::atomic<int> ready{0};
    auto run = [&](const std::string& path, Result<ObjectAdmission>& out) {
      auto staged = stage_file(path);
      // Counted even when staging failed. Otherwise the other thread would wait for a second
      // arrival that does not come.
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      // Both threads reach this point with their copies staged, so the admissions start nearly
      // together. The one that comes second must find the object and still succeed.
      out = staged ? admit_staged_object(std::move(*staged), root, hash) : fail(staged.error());
    };
    std::thread t1(run, a, std::ref(first));
    std::thread t2(run, b, std::ref(second));
    t1.join();
    t2.join();
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(first->size, bytes.size());
    EXPECT_EQ(second->size, bytes.size());
    EXPECT_EQ(files_in(root), 1u);
    EXPECT_EQ(read_file(*object_path(root, hash)), bytes);
  }
}

TEST_F(ObjectStoreTest, StoreFileObjectSkipsTheCopyWhenTheObjectIsThere) {
  auto first = store_file_object(store, source_file("a", "abc"), kAbcHash);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->already_present);
  const auto written = fs::last_write_time(*object_path(root, kAbcHash));
  // The path does not exist, so success is possible just because the object is looked up before
  // the source is opened.
  auto second = store_file_object(store, SourceFile{dir.sub("does-not-exist"), 3}, kAbcHash);
  ASSERT_TRUE(second) << "the source is not even opened";
  EXPECT_TRUE(second->already_present);
  // An unchanged modification time shows that the stored file was not written again.
  EXPECT_EQ(fs::last_write_time(*object_path(root, kAbcHash)), written);
  // abcd and abce have the same length, so the size check passes and the hash alone reveals the
  // difference.
  auto changed = store_file_object(store, source_file("c", "abcd"), sha256_hex("abce"));
  EXPECT_EQ(changed.error().code(), ErrorCode::CONFLICT);
}

// A source that never ends stages exactly its read limit, one byte over what was expected.
TEST_F(ObjectStoreTest, StagingReadsNoMoreThanItsLimit) {
  // Covers an empty read, a single byte, one byte over 65536 and 9437187 bytes, which is past the
  // 8 MiB size tried above.
  for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{65537}, uint64_t{(9 << 20) + 3}}) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    // The source has no end, so a limit that was ignored would make staging run on. The time bound
    // turns that into a failure.
    auto staged = testing::answer_within(std::chrono::seconds(60), "staging /dev/zero",
                                         [&] { return stage_object(staging, zero, "/dev/zero", limit); });
    ASSERT_TRUE(staged) << staged.error().display();
    EXPECT_EQ(staged->size(), limit);
    EXPECT_EQ(fs::file_size(staged->temp_path()), limit);
    EXPECT_EQ(staged->content_hash(), sha256_hex(std::string(limit, '\0')));
  }
  EXPECT_EQ(files_in(staging), 0u);
}

// What was measured can be swapped before it is copied in: nothing is admitted, nothing waits,
// and staging holds at most one byte beyond the size expected while it reads.
TEST_F(ObjectStoreTest, StoreFileObjectRefusesASourceThatIsNoLongerWhatWasMeasured) {
  for (const testing::FileSwap swap : testing::every_file_swap()) {
    const std::string bytes = "measured bytes";
    // The size and hash are taken from the original bytes, and the file is swapped afterwards, as
    // if it changed between measuring and storing.
    const SourceFile measured = source_file("swapped", bytes);
    testing::swap_file(measured.path, swap);
    auto stored = testing::answer_within(std::chrono::seconds(20), "storing a swapped source",
                                         [&] { return store_file_object(store, measured, sha256_hex(bytes)); });
    ASSERT_FALSE(stored) << testing::file_swap_name(swap);
    EXPECT_EQ(stored.error().code(), ErrorCode::CONFLICT) << testing::file_swap_name(swap);
    // A grown file is still regular, so it is read, and it fails on its hash. The measured text
    // has 14 bytes, so 15 are staged and the message shows the hash of those 15. The other swaps
    // are refused for not being regular files.
    if (swap == testing::FileSwap::Grown) {
      // Only one byte beyond the expected size was read and staged.
      const std::string staged = read_file(measured.path).substr(0, bytes.size() + 1);
      EXPECT_EQ(stored.error().display(), "conflict: the bytes read hash to " + truncate_chars(sha256_hex(staged), 12) +
                                              "\u2026 and were offered as " + truncate_chars(sha256_hex(bytes), 12) +
                                              "\u2026, so they were not admitted under an identity they do not have");
    } else {
      EXPECT_EQ(stored.error().display(),
                "conflict: " + measured.path + " is no longer a regular file, so it does not hold the bytes expected of it");
    }
    EXPECT_FALSE(object_file_present(root, sha256_hex(bytes)));
    EXPECT_EQ(files_in(staging), 0u);
    // Clears the path so that the next kind of swap starts from a fresh regular file.
    fs::remove(measured.path);
  }
  // A new file stored in one pass refuses one that holds more than it should by now.
  const SourceFile grown = source_file("grown", "four");
  testing::swap_file(grown.path, testing::FileSwap::Grown);
  // There is no expected hash to compare with here, so the extra byte itself is the ground for
  // refusal, and the message names the expected size of 4.
  auto stored = store_new_file(store, grown);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().display(), "conflict: " + grown.path + " holds more than the 4 bytes it was expected to hold");
  EXPECT_EQ(files_in(staging), 0u);
}

TEST_F(ObjectStoreTest, MeasuresAndListsOnlyObjects) {
  ASSERT_TRUE(store_file_object(store, source_file("a", "abc"), kAbcHash));
  ASSERT_TRUE(store_file_object(store, source_file("e", ""), kEmptyHash));
  // Staged files are not objects yet: neither the measure nor the listing may include them.
  write_file(staging + "/1.2.part", "staged bytes");
  write_file(root + "/ba/.tmp", "passed over");
  write_file(root + "/zz/" + std::string(62, 'a'), "not hex shard");  // counted, not listed
  write_file(root + "/stray.txt", "xyz");                               // counted, not listed
  fs::create_symlink(*object_path(root, kAbcHash), root + "/link");  // not followed, not counted

  const StoreMeasure measure = measure_object_store(root);
  // The four are abc, the empty object, the file under zz and stray.txt, which hold 3, 0, 13 and 3
  // bytes. The staged file, the .tmp file in the shard and the link are left out.
  EXPECT_EQ(measure.count, 4u);
  EXPECT_EQ(measure.bytes, 3u + 0u + 13u + 3u);

  auto listed = list_stored_objects(root);
  // Sorted because the order of a folder walk is not fixed. ba... then comes before e3...
  std::sort(listed.begin(), listed.end(), [](auto& x, auto& y) { return x.content_hash < y.content_hash; });
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].content_hash, kAbcHash);
  EXPECT_EQ(listed[0].size, 3u);
  EXPECT_EQ(listed[1].content_hash, kEmptyHash);
  EXPECT_EQ(listed[1].size, 0u);

  // A store folder that does not exist measures as empty and lists nothing, without an error.
  EXPECT_EQ(measure_object_store(dir.sub("absent")).count, 0u);
  EXPECT_TRUE(list_stored_objects(dir.sub("absent")).empty());
}

// The one walk answers exactly as the measure and the listing do, each by its own rule.
TEST_F(ObjectStoreTest, OneWalkGivesTheMeasureAndTheListing) {
  ASSERT_TRUE(store_file_object(store, source_file("a", "abc"), kAbcHash));
  ASSERT_TRUE(store_file_object(store, source_file("e", ""), kEmptyHash));
  write_file(staging + "/1.2.part", "staged bytes");
  write_file(root + "/ba/.tmp", "passed over");
  write_file(root + "/zz/" + std::string(62, 'a'), "not hex shard");
  write_file(root + "/stray.txt", "xyz");
  fs::create_symlink(*object_path(root, kAbcHash), root + "/link");
  const std::string named_folder = root + "/cd/" + std::string(62, 'c');  // a folder with an object's name
  write_file(named_folder + "/inside", "deep file");                      // counted, not listed
  write_file(root + "/cd/deeper/still/more", "12");                       // counted, not listed
  fs::create_symlink(*object_path(root, kAbcHash), root + "/cd/" + std::string(62, 'd'));  // neither

  const auto by_hash = [](auto& x, auto& y) { return x.content_hash < y.content_hash; };
  const StoreMeasure measure = measure_object_store(root);
  auto listed = list_stored_objects(root);
  std::sort(listed.begin(), listed.end(), by_hash);
  StoreWalk walk = walk_object_store(root);
  std::sort(walk.objects.begin(), walk.objects.end(), by_hash);
  EXPECT_EQ(walk.measure.count, measure.count);
  EXPECT_EQ(walk.measure.bytes, measure.bytes);
  // The four files of the previous test plus the two nested under cd. The folder with an object's
  // name is not counted itself, but the file inside it is.
  EXPECT_EQ(measure.count, 6u);
  ASSERT_EQ(walk.objects.size(), listed.size());
  // The two sorted lists are compared entry by entry. Their lengths were asserted equal first, so
  // no index runs past the end.
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(walk.objects[i].content_hash, listed[i].content_hash);
    EXPECT_EQ(walk.objects[i].size, listed[i].size);
  }
  const StoreWalk absent = walk_object_store(dir.sub("absent"));
  EXPECT_EQ(absent.measure.count, 0u);
  EXPECT_TRUE(absent.objects.empty());
}

TEST(DatabaseBytes, AddsTheWalAndSharedMemoryFiles) {
  TempDir dir;
  write_file(dir.sub("k.db"), std::string(10, 'd'));
  write_file(dir.sub("k.db-wal"), std::string(5, 'w'));
  // The database has 10 bytes and its write-ahead log 5. The shared-memory file does not exist yet
  // and adds nothing; once written, its 2 bytes make 17.
  EXPECT_EQ(database_bytes_on_disk(dir.sub("k.db")), 15u);
  write_file(dir.sub("k.db-shm"), std::string(2, 's'));
  EXPECT_EQ(database_bytes_on_disk(dir.sub("k.db")), 17u);
  EXPECT_EQ(database_bytes_on_disk(dir.sub("none.db")), 0u);
}

// Works on the objects table of a test archive. Both helpers take the database lock themselves and
// release it on return, so the tests call them without holding it.
class ObjectRowTest : public ::testing::Test {
 protected:
  testing::TestArchive archive;
  struct Row {
    int64_t size, ref_count, stored, created_at;
  };
  Row row(const std::string& hash) {
    auto lock = lock_database(archive.db());
    // The columns are selected in the order of the fields of Row, which the return statement fills
    // by position. Changing one order means changing the other.
    auto stmt = lock.prepare("SELECT size, ref_count, stored, created_at FROM objects WHERE content_hash = ?1");
    EXPECT_TRUE(stmt && stmt->bind_text(1, hash));
    // The row has to exist, because the columns are read straight afterwards.
    EXPECT_TRUE(*stmt->step());
    return {stmt->column_int(0), stmt->column_int(1), stmt->column_int(2), stmt->column_int(3)};
  }
  void upsert(const std::string& hash, int64_t size, bool stored, int64_t at) {
    auto lock = lock_database(archive.db());
    auto changed = upsert_object_row(lock, hash, size, stored, at);
    ASSERT_TRUE(changed) << changed.error().display();
    // One row counts as changed even when the call leaves every checked value as it was, so this
    // number does not tell whether anything differs.
    EXPECT_EQ(*changed, 1);
  }
};

TEST_F(ObjectRowTest, StoredNeverGoesDownAndTheFirstSizeAndTimeStay) {
  upsert(kAbcHash, 3, true, 100);
  // The second call offers size 99, not stored, at time 200. The row keeps 3, stored and 100.
  upsert(kAbcHash, 99, false, 200);
  Row r = row(kAbcHash);
  EXPECT_EQ(r.stored, 1);
  EXPECT_EQ(r.size, 3);
  EXPECT_EQ(r.created_at, 100);
  EXPECT_EQ(r.ref_count, 0);

  upsert(kEmptyHash, 0, false, 5);
  EXPECT_EQ(row(kEmptyHash).stored, 0);
  // The opposite order: stored rises from 0 to 1, while the size stays 0 and the time stays 5 from
  // the first call.
  upsert(kEmptyHash, 7, true, 6);
  r = row(kEmptyHash);
  EXPECT_EQ(r.stored, 1);
  EXPECT_EQ(r.size, 0);
  EXPECT_EQ(r.created_at, 5);
}

// Joins a store in a temporary folder with the database of a test archive. The lock comes from the
// archive, and the files go under root.
class HolderTest : public ObjectStoreTest {
 protected:
  testing::TestArchive archive;
};

TEST_F(HolderTest, WritesTheHolderWhileTheObjectIsConfirmedUnderTheLock) {
  const SourceFile path = source_file("a", "abc");
  bool called = false;
  // The callback gets the held lock and the outcome of the admission, so it can write its row
  // while the object is known to be there.
  auto stored = store_or_confirm_under_lock(archive.db(), store, path, kAbcHash,
                                            [&](const DatabaseLock& db, const ObjectAdmission& admission) -> Status {
                                              called = true;
                                              EXPECT_TRUE(object_file_present(root, kAbcHash));
                                              EXPECT_FALSE(admission.already_present);
                                              auto up = upsert_object_row(db, kAbcHash, 3, true, unix_millis());
                                              // A failed write is returned, not swallowed, since
                                              // the callback's status decides the result of the
                                              // whole call.
                                              if (!up) return fail(up.error());
                                              return {};
                                            });
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_TRUE(called);

  auto refused = store_or_confirm_under_lock(archive.db(), store, path, kAbcHash,
                                             [](const DatabaseLock&, const ObjectAdmission&) -> Status {
                                               return fail(conflict("holder says no"));
                                             });
  // The callback's own error comes back with its text unchanged, although the object itself was in
  // place.
  EXPECT_EQ(refused.error().display(), "conflict: holder says no");

  // The source still holds abc but is offered under the hash of no bytes. The copy is refused, so
  // the callback must not run and no row can refer to bytes that were not admitted.
  auto mismatch = store_or_confirm_under_lock(archive.db(), store, path, kEmptyHash,
                                              [&](const DatabaseLock&, const ObjectAdmission&) -> Status {
                                                ADD_FAILURE() << "no holder for bytes that were refused";
                                                return {};
                                              });
  EXPECT_EQ(mismatch.error().code(), ErrorCode::CONFLICT);
}

TEST_F(HolderTest, StoresAgainWhenTheObjectWasCollectedBeforeTheLock) {
  const SourceFile path = source_file("a", "abc");
  const std::string object = *object_path(root, kAbcHash);
  // Kept in an optional so the lock can be released in the middle of the test by reset, without
  // ending the scope.
  std::optional<DatabaseLock> held(lock_database(archive.db()));  // stands for a collector's hold
  std::atomic<bool> holder_saw_object{false};
  Result<ObjectAdmission> outcome = fail(internal_error("not run"));
  std::thread writer([&] {
    outcome = store_or_confirm_under_lock(archive.db(), store, path, kAbcHash,
                                          [&](const DatabaseLock&, const ObjectAdmission&) -> Status {
                                            // Looked up inside the callback because the promise
                                            // holds under the lock. A check after the call could
                                            // not tell when the file came back.
                                            holder_saw_object = stat_regular_file(object).is_regular;
                                            return {};
                                          });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The writer cannot have the lock yet, so the file appearing here shows that the copy is made
  // before the lock is taken.
  while (!fs::exists(object) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(fs::exists(object));
  fs::remove(object);  // collected while the writer waits for the lock
  // Released after the removal. The other way round, the writer could confirm the object first and
  // then lose it.
  held.reset();
  // Joined before outcome is read, since the writer thread assigns it and it has no lock of its
  // own.
  writer.join();
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(holder_saw_object);
  // The removed object exists again, so the writer looked once more under the lock and stored the
  // source a second time.
  EXPECT_TRUE(fs::exists(object));
}

}  // namespace
}  // namespace kelvoran
