/*
 * Checks the storage ledger, which merges object records, holders and the files found in the store
 * into entries by content hash, each with a state. Tests set up content that has some of these
 * three and lacks others, build the ledger, and check entries, totals and the forecast derived
 * from it. Looking up a single hash is tested too, including where it answers differently from the
 * ledger. The time passed in decides whether an untracked file is old enough to count as freed, so
 * the default lies past the grace period. The remaining tests cover an unreadable store and
 * failing queries.
 */
#include "maintenance/storage_ledger.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "custody_fixture.hpp"
#include "support/unprivileged.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::CustodyArchive;
using testing::write_file;

// Long after every file the test writes, so none is within the untracked grace period.
int64_t much_later() { return unix_millis() + 2 * kUntrackedGraceMs; }

class StorageLedgerTest : public ::testing::Test {
 protected:
  CustodyArchive archive;

  // The default time is worked out at each call, so it is later than the files the test has
  // written by then. If building fails, the test is marked as failed and goes on with an empty
  // ledger.
  StorageLedger ledger(int64_t now = much_later()) {
    auto built = compute_storage_ledger(archive.db(), archive.store(), now);
    EXPECT_TRUE(built.has_value()) << built.error().display();
    return built ? std::move(*built) : StorageLedger{};
  }
  // The result points into the ledger passed in, so keep that ledger in a variable while using it.
  // Null means that the hash has no entry.
  static const LedgerEntryView* entry_of(const StorageLedger& l, const std::string& hash) {
    for (const LedgerEntryView& e : l.entries) {
      if (e.content_hash == hash) return &e;
    }
    return nullptr;
  }
};

TEST_F(StorageLedgerTest, AnEmptyArchiveCostsFourQueries) {
  const StorageLedger l = ledger();
  EXPECT_TRUE(l.entries.empty());
  // The cost does not depend on the content: the test with six entries of mixed kinds expects four
  // queries as well.
  EXPECT_EQ(l.accounting.queries_performed, 4u);
  EXPECT_EQ(l.accounting.identities, 0u);
  EXPECT_EQ(l.accounting.holders_loaded, 0u);
  EXPECT_EQ(forecast_collection(l).statement,
            "Nothing has been deleted. A sweep would free 0 objects and remove 0 untracked files. 0 known objects have "
            "no bytes on disk; a sweep does not restore those and does not remove their record.");
  const Json json = Json::parse(write_storage_ledger(l));
  std::vector<std::string> keys;
  // The expected keys are not in alphabetical order, so this pins the order in which they are
  // written; it relies on Json keeping that order when parsing.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"entries", "held", "reclaimable", "missing", "untracked",
                                            "reclaimable_bytes", "held_bytes", "accounting"}));
}

TEST_F(StorageLedgerTest, EachStateFromTheThreeSources) {
  const std::string held = archive.put_recorded("held bytes");  // 10 bytes
  archive.add_snapshot(held);
  const std::string reclaimable = archive.put_file("reclaimable!");  // 12 bytes on disk
  archive.record(reclaimable, 999);                                  // the record says otherwise
  const std::string missing = sha256_hex("recorded, gone");
  archive.record(missing, 14);
  const std::string named_absent = sha256_hex("preserved, never stored");
  // A preservation may name content that was never recorded or stored. The hash still gets an
  // entry, missing and without a size.
  const std::string set = archive.add_preservation("Keep", {named_absent});
  const std::string untracked = archive.put_file("untracked");  // 9 bytes
  const std::string held_untracked = archive.put_file("held untracked");  // 14 bytes, unrecorded
  archive.add_artifact(held_untracked, "ARCHIVED");

  // Counts queries at the database, independently of the figure the ledger reports about itself.
  const uint64_t queries_before = archive.db().queries_performed();
  const StorageLedger l = ledger();
  EXPECT_EQ(archive.db().queries_performed() - queries_before, 4u);
  ASSERT_EQ(l.entries.size(), 6u);
  EXPECT_TRUE(std::is_sorted(l.entries.begin(), l.entries.end(),
                             [](const auto& a, const auto& b) { return a.content_hash < b.content_hash; }));

  const LedgerEntryView* e = entry_of(l, held);
  EXPECT_EQ(e->state, LedgerState::HELD);
  ASSERT_EQ(e->holders.size(), 1u);
  EXPECT_EQ(e->holders[0].kind, HolderKind::SNAPSHOT);
  e = entry_of(l, reclaimable);
  EXPECT_EQ(e->state, LedgerState::RECLAIMABLE);
  EXPECT_EQ(e->size, 999) << "the ledger shows the record";
  e = entry_of(l, missing);
  EXPECT_EQ(e->state, LedgerState::MISSING);
  EXPECT_FALSE(e->bytes_present);
  e = entry_of(l, named_absent);
  EXPECT_EQ(e->state, LedgerState::MISSING);
  EXPECT_EQ(e->size, std::nullopt);
  ASSERT_EQ(e->holders.size(), 1u);
  EXPECT_EQ(e->holders[0].id, set);
  EXPECT_EQ(entry_of(l, untracked)->state, LedgerState::UNTRACKED);
  e = entry_of(l, held_untracked);
  EXPECT_EQ(e->state, LedgerState::UNTRACKED) << "an unrecorded file is untracked even when held";
  EXPECT_EQ(e->holders.size(), 1u);

  EXPECT_EQ(l.held, 1u);
  EXPECT_EQ(l.reclaimable, 1u);
  EXPECT_EQ(l.missing, 2u) << write_storage_ledger(l);
  EXPECT_EQ(l.untracked, 2u) << "the ledger counts every untracked entry";
  EXPECT_EQ(l.held_bytes, 10);
  EXPECT_EQ(l.reclaimable_bytes, 12 + 9) << "the file's size, and not the held untracked file";
  // In order: held, reclaimable by its file and not the recorded 999, missing by its record, named
  // but never stored, untracked, and held untracked, 59 in all.
  EXPECT_EQ(l.accounting.bytes_accounted, 10 + 12 + 14 + 0 + 9 + 14);
  EXPECT_EQ(l.accounting.holders_loaded, 3u);
  EXPECT_EQ(l.accounting.identities, 6u);
  EXPECT_EQ(l.accounting.objects_examined, 6u);

  const CollectionForecast f = forecast_collection(l);
  // The ledger counts two untracked entries and the forecast one, because a sweep would not remove
  // the file that an artifact holds.
  EXPECT_EQ(f.untracked, 1u);
  EXPECT_EQ(f.untracked_bytes, 9);
  EXPECT_EQ(f.reclaimable_bytes, 21);
  EXPECT_EQ(f.statement,
            "Nothing has been deleted. A sweep would free 1 object and remove 1 untracked file. 2 known objects have no "
            "bytes on disk; a sweep does not restore those and does not remove their record.");
}

TEST_F(StorageLedgerTest, YoungUntrackedFilesAreNotCountedAsFreed) {
  const std::string young = archive.put_file("just written");
  const std::string old = archive.put_file("long ago");
  const auto path = *object_path(archive.store().root(), old);
  // Moves this file 901 seconds back, past the grace period, while the other keeps its fresh time.
  // Its 8 bytes are then all that is reclaimable, and the 12 of the young file are left out.
  fs::last_write_time(path, fs::last_write_time(path) - std::chrono::seconds(901));
  // Uses the real time, because under the fixture's later default both files would be past the
  // grace period.
  const StorageLedger l = ledger(unix_millis());
  EXPECT_EQ(l.untracked, 2u);
  EXPECT_EQ(l.reclaimable_bytes, 8);
  const CollectionForecast f = forecast_collection(l);
  EXPECT_EQ(f.untracked, 1u);
  EXPECT_NE(f.statement.find("remove 1 untracked file."), std::string::npos);
  (void)young;
}

TEST_F(StorageLedgerTest, TheForecastSpeaksInTheSingularForOneOfEach) {
  archive.put_recorded("reclaimable");
  archive.put_file("untracked");
  archive.record(sha256_hex("missing"), 3);
  // There is one reclaimable object, one untracked file and one missing object, so each noun and
  // the verb after it must be singular. Zero takes the plural, as the empty archive shows.
  EXPECT_EQ(forecast_collection(ledger()).statement,
            "Nothing has been deleted. A sweep would free 1 object and remove 1 untracked file. 1 known object has no "
            "bytes on disk; a sweep does not restore those and does not remove their record.");
}

TEST_F(StorageLedgerTest, ContentReleasedBySweepIsNotMissing) {
  const std::string released = sha256_hex("collected earlier");
  archive.record(released, 20, /*stored=*/false);
  const std::string released_present = archive.put_file("released, file back");
  archive.record(released_present, 19, false);
  const std::string released_held = sha256_hex("released, since preserved");
  archive.record(released_held, 7, false);
  archive.add_preservation("Later decision", {released_held});

  const StorageLedger l = ledger();
  // A record marked as not stored gets no entry when it has neither file nor holder. A file on
  // disk makes the content reclaimable, and a holder without bytes makes it missing, so two of the
  // three hashes remain, with 19 + 7 bytes.
  EXPECT_EQ(entry_of(l, released), nullptr);
  EXPECT_EQ(entry_of(l, released_present)->state, LedgerState::RECLAIMABLE);
  EXPECT_EQ(entry_of(l, released_held)->state, LedgerState::MISSING);
  EXPECT_EQ(l.missing, 1u);
  EXPECT_EQ(l.accounting.identities, 2u);
  EXPECT_EQ(l.accounting.bytes_accounted, 19 + 7);

  auto inspected = inspect_content(archive.db(), archive.store(), released);
  ASSERT_TRUE(inspected.has_value());
  EXPECT_EQ(inspected->state, LedgerState::MISSING);
  EXPECT_EQ(inspected->size, std::nullopt) << "answered as for a never-known hash";
  const std::string never_known = sha256_hex("never recorded anywhere");
  auto unknown = inspect_content(archive.db(), archive.store(), never_known);
  ASSERT_TRUE(unknown.has_value());
  // The hash is the one field that has to differ between the two answers, so it is made equal
  // before the texts are compared.
  unknown->content_hash = released;
  EXPECT_EQ(write_ledger_entry(*inspected), write_ledger_entry(*unknown)) << "every field alike";
}

TEST_F(StorageLedgerTest, NamesOutsideTheStoreLayoutAreIgnored) {
  const std::string hash = sha256_hex("layout");
  const std::string root = archive.store().root();
  // An object's path is a directory named by the first two characters of the hash, then a file
  // named by the rest in lower case. The files written here break that by letter case, by depth or
  // by lying under .tmp, so none may give an entry.
  write_file(root + "/" + hash.substr(0, 2) + "/" + [&] {
    std::string upper = hash.substr(2);
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }(), "upper");
  write_file(root + "/" + hash, "top level");
  fs::create_directories(root + "/" + hash.substr(0, 2) + "/deeper");
  write_file(root + "/" + hash.substr(0, 2) + "/deeper/" + hash.substr(2), "three deep");
  fs::create_directories(root + "/.tmp/" + hash.substr(0, 2));
  write_file(root + "/.tmp/" + hash.substr(0, 2) + "/" + hash.substr(2), "staging");
  write_file(root + "/.tmp/42.1.part", "staging");
  EXPECT_TRUE(ledger().entries.empty());
}

using testing::run_unprivileged;

TEST_F(StorageLedgerTest, AnUnreadableStoreShowsEveryRecordAsMissing) {
  const std::string a = archive.put_recorded("first");
  const std::string b = archive.put_recorded("second");
  archive.add_snapshot(a);
  // Mode 0 keeps the root directory from being read, but not by the superuser, so the ledger is
  // built without privileges. The mode is put back afterwards, before the fixture goes away.
  ASSERT_EQ(::chmod(archive.store().root().c_str(), 0), 0);
  const bool as_expected = run_unprivileged([&] {
    // The child reads through the connection it inherited; the database file stays reachable.
    auto l = compute_storage_ledger(archive.db(), archive.store(), much_later());
    // A store that cannot be read is not an error: both records show as missing, even the held
    // one, whose holder is still loaded. The checks are joined into one value because the answer
    // has to come back from the child process.
    return l && l->entries.size() == 2 && l->missing == 2 && l->held == 0 && l->accounting.holders_loaded == 1;
  });
  ::chmod(archive.store().root().c_str(), 0700);
  EXPECT_TRUE(as_expected);
  (void)b;
}

TEST_F(StorageLedgerTest, InspectingOneIdentity) {
  const std::string hash = archive.put_file("twelve bytes");
  // The record says 3 bytes and the file has 12. The ledger would show the 3 as the size of this
  // entry.
  archive.record(hash, 3);
  archive.add_preservation("Keep", {hash});
  auto e = inspect_content(archive.db(), archive.store(), hash);
  ASSERT_TRUE(e.has_value()) << e.error().display();
  EXPECT_EQ(e->state, LedgerState::HELD);
  EXPECT_EQ(e->size, 12) << "inspection prefers the file's length";
  // A backward search from position 0 can match only at the start of the text, so a result of 0
  // means that the entry begins with this prefix.
  EXPECT_EQ(write_ledger_entry(*e).rfind(R"({"content_hash":")" + hash + R"(","size":12,"state":"HELD","holders":[)", 0),
            0u);
  EXPECT_NE(write_ledger_entry(*e).find(R"("bytes_present":true,"integrity":{"state":"UNVERIFIED"}})"),
            std::string::npos);

  // Text that cannot be a hash is answered like unknown content, as missing and without holders,
  // and is not refused.
  auto odd = inspect_content(archive.db(), archive.store(), "not a hash");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->state, LedgerState::MISSING);
  EXPECT_FALSE(odd->bytes_present);
  EXPECT_TRUE(odd->holders.empty());

  // The limit includes 128 itself, so this length and the next one lie on either side of it.
  EXPECT_TRUE(inspect_content(archive.db(), archive.store(), std::string(128, 'a')).has_value());
  auto too_long = inspect_content(archive.db(), archive.store(), std::string(129, 'a'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().display(), "invalid input: content_hash is too long: 129 bytes, and the limit is 128");
}

TEST(StorageLedgerFailure, AFailingHolderQueryFailsTheWholeLedger) {
  // The snapshot statement is read while a second thread places its rows; either failing ends it.
  for (const char* table : {"preservation_members", "files"}) {
    // Each round needs a new archive, since the table dropped in one would still be gone in the
    // next.
    CustodyArchive archive;
    archive.add_snapshot(archive.put_recorded("some bytes"));
    // With foreign keys on, SQLite deletes a table's rows before dropping it, which can fail while
    // other rows refer to them.
    archive.exec("PRAGMA foreign_keys = OFF");
    archive.exec(std::string("DROP TABLE ") + table);
    auto l = compute_storage_ledger(archive.db(), archive.store(), much_later());
    ASSERT_FALSE(l.has_value()) << table;
    EXPECT_EQ(l.error().code(), ErrorCode::DATABASE) << table;
  }
}

}  // namespace
}  // namespace kelvoran
