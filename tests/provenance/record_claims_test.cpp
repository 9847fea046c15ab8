// Explanations of the claims that are records (anchor, occurrence, preservation) on an archive
// built in the test: real database, real object files, damaged on purpose.
#include <sys/stat.h>

#include <filesystem>

#include "../integrity/integrity_fixture.hpp"
#include "database/connection.hpp"
#include "explanation_fixture.hpp"
#include "preservation/records/preservation_store.hpp"
#include "provenance/explanation_inputs.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::ExplanationArchive;

// Explains claims whose answer is a stored row, and checks the records, inputs, counts and wording
// that come back. Each test writes rows and object files through a fixture, may then damage or
// remove a file, and asks for the explanation after that. Rows decide what was recorded, while the
// object file as it is at that moment decides an input's integrity, so lost or altered bytes
// change `inputs` and `reproducible` and leave the record standing. The accounting figures are
// compared too, so a change in how many lookups or hashes are made shows up here.
constexpr const char* kEllipsis = "\u2026";

class RecordClaims : public ::testing::Test {
 protected:
  ExplanationArchive fx;
  // Refers into `fx`, so it has to be declared after it.
  testing::CustodyArchive& archive = fx.archive;

  void set_evidence(const std::string& id, const std::string& text) {
    auto lock = lock_database(archive.db());
    // The evidence is bound as a parameter, so quotes and braces in it reach the column unchanged;
    // the exec calls below paste their values into the SQL text.
    auto stmt = lock.prepare("UPDATE preservation_sets SET evidence = ?1 WHERE id = ?2");
    ASSERT_TRUE(stmt && stmt->bind_text(1, text) && stmt->bind_text(2, id) && stmt->execute());
  }
};

TEST_F(RecordClaims, AnAnchorRecordedFortyFiveTimesListsTheTwentyOldestAndCountsEveryMoment) {
  const std::string hash = archive.put_recorded("forty-five times");
  // Each new id goes in at the front, so snapshots[i] ends up as the one recorded at 1000 + i.
  std::vector<std::string> snapshots;
  // Recorded newest first, so the listing's order comes from the recording instants.
  for (int i = 44; i >= 0; --i) snapshots.insert(snapshots.begin(), archive.add_snapshot(hash, true, 1000 + i));
  auto e = fx.explain(ClaimKind::ANCHOR, hash);
  ASSERT_TRUE(e) << e.error().display();
  ASSERT_EQ(e->records.size(), 20u);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(e->records[i].kind, RecordKind::SNAPSHOT);
    EXPECT_EQ(e->records[i].identity, snapshots[i]);
    EXPECT_EQ(e->records[i].at, 1000 + static_cast<int64_t>(i));
  }
  // The oldest moment was added last, by the 45th call, hence file-45 with instant 1000.
  EXPECT_EQ(e->records[0].statement, "Recorded in Atlas at shots/file-45.png.");
  EXPECT_EQ(e->headline, "KELVORAN recorded this exact content at 45 recorded moments");
  EXPECT_EQ(e->level, EvidenceLevel::RECORD);
  EXPECT_EQ(e->grade, Grade::FACT);
  // The numbers are the version, then the recorded and the current version; the last two are
  // filled when the state is SUPERSEDED.
  EXPECT_EQ(e->currency, (Currency{CurrencyState::CURRENT, 1, 0, 0}));
  ASSERT_EQ(e->inputs.size(), 1u);
  // The text "forty-five times" is 16 bytes long, and its one object is hashed once, however many
  // snapshots share the content.
  EXPECT_EQ(e->inputs[0], (ExplanationInput{hash, "SUBJECT", IntegrityState::verified(16), {ReachKind::OBJECT_STORE, ""}}));
  EXPECT_TRUE(e->reproducible.reproducible());
  // The listing once, the input's ledger lookup once; its object present, so no artifact lookup.
  EXPECT_EQ(e->accounting.queries_performed, 2u);
  EXPECT_EQ(e->accounting.objects_verified, 1u);
  EXPECT_EQ(e->accounting.bytes_hashed, 16u);
  EXPECT_TRUE(e->measurements.empty());
  EXPECT_TRUE(e->deductions.empty());
  EXPECT_EQ(e->statement,
            "This is a record. The SHA-256 hashes match, so it is identity rather than resemblance, and no measurement "
            "was involved. Releasing the bytes would end KELVORAN's ability to compare this content again; it would "
            "not make the recorded moments untrue.");
}

TEST_F(RecordClaims, AnAnchorRecordedOnceCountsOneMomentAndWritesTheThirteenKeys) {
  const std::string hash = archive.put_recorded("once");
  archive.add_snapshot(hash, true, 5);
  const Json e = fx.explain_json(ClaimKind::ANCHOR, hash);
  EXPECT_EQ(e["headline"], "KELVORAN recorded this exact content at 1 recorded moment");
  // The keys are gathered in the order they were written, so a swapped pair fails as surely as a
  // missing one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : e.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"claim", "headline", "level", "grade", "inputs", "records", "measurements",
                                            "deductions", "reproducible", "currency", "statement", "accounting",
                                            "explained_at"}));
  EXPECT_EQ(e["claim"].dump(), R"({"kind":"ANCHOR","content_hash":")" + hash + R"("})");
  EXPECT_EQ(e["grade"], "FACT");
  EXPECT_EQ(e["measurements"], Json::array());
  EXPECT_EQ(e["deductions"], Json::array());
  // `reachable` has no `described` here; that key comes with an ANALYSED_SOURCE, which has a name
  // to show.
  EXPECT_EQ(e["inputs"][0].dump(), R"({"content_hash":")" + hash +
                                       R"(","role":"SUBJECT","integrity":{"state":"VERIFIED","bytes":4},)"
                                       R"("reachable":{"kind":"OBJECT_STORE"}})");
  EXPECT_EQ(e["reproducible"].dump(), R"({"state":"REPRODUCIBLE"})");
  EXPECT_EQ(e["currency"].dump(), R"({"state":"CURRENT","version":1})");
  EXPECT_EQ(e["accounting"].size(), 4u);
  EXPECT_EQ(e["records"][0]["kind"], "SNAPSHOT");
  EXPECT_EQ(e["records"][0]["at"], 5);
}

TEST_F(RecordClaims, AnAnchorWhoseBytesAreGoneIsNotReproducibleAndSaysWhereElseTheyMightBe) {
  const std::string hash = archive.put_recorded("released later");
  // The false flag in the row gives the words "bytes since released"; taking the file away below
  // is what makes the input missing.
  archive.add_snapshot(hash, false, 7);
  fs::remove(fx.object_file(hash));
  auto e = fx.explain(ClaimKind::ANCHOR, hash);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->records[0].statement, "Recorded in Atlas at shots/file-1.png (bytes since released).");
  EXPECT_EQ(e->inputs[0].integrity, IntegrityState::missing());
  EXPECT_EQ(e->inputs[0].reachable.kind, ReachKind::NOWHERE);
  // An identity is shown by its first 12 characters and an ellipsis, followed by the reason.
  EXPECT_EQ(e->reproducible.because, (std::vector<std::string>{hash.substr(0, 12) + kEllipsis + ", the bytes are gone"}));
  EXPECT_EQ(e->accounting.queries_performed, 3u) << "the listing, the ledger and the artifact lookup";
  EXPECT_EQ(e->accounting.bytes_hashed, 0u);
  // Losing the bytes takes nothing from the claim itself: it is still a recorded fact, but one
  // that cannot be checked again here.
  EXPECT_EQ(e->level, EvidenceLevel::RECORD);
  EXPECT_EQ(e->grade, Grade::FACT);

  fx.add_artifact(hash, "ANALYSED", "no-source.png", std::nullopt);
  EXPECT_EQ(fx.explain(ClaimKind::ANCHOR, hash)->inputs[0].reachable.kind, ReachKind::NOWHERE)
      << "an artifact without a source path holds nothing";
  archive.exec("UPDATE artifacts SET analysed_at = 1");
  // The test puts no file at this path; the artifact row alone makes the answer ANALYSED_SOURCE,
  // and the artifact's name is shown instead of the path.
  fx.add_artifact(hash, "ANALYSED", "found on a drive.png", "/mnt/drive/secret/found.png");
  const Json json = fx.explain_json(ClaimKind::ANCHOR, hash);
  EXPECT_EQ(json["inputs"][0]["reachable"].dump(), R"({"kind":"ANALYSED_SOURCE","described":"found on a drive.png"})");
  EXPECT_EQ(json.dump().find("/mnt/drive"), std::string::npos) << "the source path is never shown";
}

TEST_F(RecordClaims, FlippedBytesAreCorruptAndTheirBytesAreCounted) {
  const std::string hash = archive.put_recorded("pristine bytes");
  archive.add_snapshot(hash);
  // The new text is 15 bytes against the 14 first stored, and the counts below follow what was
  // read from disk.
  testing::write_file(fx.object_file(hash), "pristine bytez!");
  auto e = fx.explain(ClaimKind::ANCHOR, hash);
  ASSERT_TRUE(e) << e.error().display();
  EXPECT_EQ(e->inputs[0].integrity, IntegrityState::corrupt(hash, sha256_hex("pristine bytez!"), 15));
  // A file does stand under this hash, so the store is still the place to reach it, although its
  // content is not the right one.
  EXPECT_EQ(e->inputs[0].reachable.kind, ReachKind::OBJECT_STORE);
  EXPECT_EQ(e->accounting.bytes_hashed, 15u);
  EXPECT_EQ(e->reproducible.because,
            (std::vector<std::string>{hash.substr(0, 12) + kEllipsis +
                                      ", bytes are stored under this identity and are not this content"}));
}

TEST(RecordClaimsUnprivileged, AnObjectThatCannotBeReadIsUnreadableNotAFailure) {
  testing::IntegrityArchive fx;
  const std::string hash = fx.watched_version("locked.png", "locked away");
  const std::string path = fx.object_file(hash);
  const ArchivePaths paths = fx.archive.paths();
  const std::string root = fx.store.root();
  // A privileged user can read a file of mode 0, so the refusal happens only when the work runs
  // without those rights.
  const bool ok = testing::run_unprivileged(fx.archive.folder(), [&] {
    if (::chmod(path.c_str(), 0) != 0) return false;
    // Database, store and explainer are made inside the callback from paths copied beforehand, so
    // the whole explanation runs with the reduced rights.
    auto db = open_database(paths);
    if (!db) return false;
    auto store = std::make_shared<ObjectStore>(root, root + "/.tmp");
    const ProvenanceExplainer explainer(*db, store, ArchiveHandles{*db, store});
    auto e = build_provenance_explanation(explainer, Claim{ClaimKind::ANCHOR, hash}, 2);
    const std::string reason = "i/o error on " + path + ": Permission denied (os error 13)";
    // `e` is tested first because the rest reads through it. The failed attempt still counts as
    // one object verified, with 0 bytes hashed.
    return e && e->inputs[0].integrity == IntegrityState::unreadable(reason) &&
           e->inputs[0].reachable.kind == ReachKind::OBJECT_STORE &&
           e->reproducible.because ==
               std::vector<std::string>{hash.substr(0, 12) + kEllipsis + ", could not be read: " + reason} &&
           e->accounting.bytes_hashed == 0 && e->accounting.objects_verified == 1;
  });
  EXPECT_TRUE(ok);
}

TEST_F(RecordClaims, AnOccurrenceWithoutEventsCountsZeroEvents) {
  const std::string hash = archive.put_recorded("a version");
  const std::string snapshot = archive.add_snapshot(hash, false, 42);
  // The statement takes its size from the snapshot row; 9 is also the true length of "a version".
  archive.exec("UPDATE snapshots SET size = 9 WHERE id = '" + snapshot + "'");
  const Json e = fx.explain_json(ClaimKind::OCCURRENCE, snapshot);
  EXPECT_EQ(e["claim"].dump(), R"({"kind":"OCCURRENCE","snapshot_id":")" + snapshot + R"("})");
  EXPECT_EQ(e["headline"], "This content was recorded here, in 0 events");
  ASSERT_EQ(e["records"].size(), 1u);
  EXPECT_EQ(e["records"][0].dump(), R"({"kind":"SNAPSHOT","identity":")" + snapshot +
                                        R"(","statement":"A version of this file held content )" + hash.substr(0, 12) +
                                        kEllipsis + R"( and was 9 bytes. Bytes not retained.","at":42})");
  // A missing grade is written as null rather than left out, so a reader still finds the key.
  EXPECT_EQ(e["grade"], nullptr);
  EXPECT_EQ(e["currency"].dump(), R"({"state":"NOT_VERSIONED"})");
  EXPECT_EQ(e["level"], "RECORD");
  EXPECT_EQ(e["accounting"]["queries_performed"], 3);
}

TEST_F(RecordClaims, AnOccurrenceListsTheEventsThatMadeItAndReplacedItInTimeOrder) {
  const std::string first = archive.put_recorded("v1");
  const std::string second = archive.put_recorded("v2");
  const std::string file = archive.new_file("poster.png");
  const std::string made = archive.add_snapshot(first, true, 10, file);
  const std::string next = archive.add_snapshot(second, true, 20, file);
  const std::string project = archive.project_id();
  // An empty `snap` or `prev` becomes NULL, which is how an event says it has no snapshot on that
  // side.
  auto event = [&](const std::string& id, const char* type, int64_t at, const std::string& snap, const std::string& prev,
                   const char* evidence) {
    archive.exec("INSERT INTO events (id, project_id, file_id, event_type, timestamp, snapshot_id, previous_snapshot_id, "
                 "evidence) VALUES ('" + id + "', '" + project + "', '" + file + "', '" + type + "', " +
                 std::to_string(at) + ", " + (snap.empty() ? "NULL" : "'" + snap + "'") + ", " +
                 (prev.empty() ? "NULL" : "'" + prev + "'") + ", '" + evidence + "')");
  };
  event("evt_modify", "MODIFY", 20, next, made, "SCAN");  // written first, happened later
  event("evt_create", "CREATE", 10, made, "", "WATCHER");
  // Linked only to `next`, as the version it replaced, so it is left out for `made` and counted
  // for `next`: evt_modify and evt_other make that two.
  event("evt_other", "MODIFY", 30, "", next, "WATCHER");
  auto e = fx.explain(ClaimKind::OCCURRENCE, made);
  ASSERT_TRUE(e) << e.error().display();
  ASSERT_EQ(e->records.size(), 3u);
  // records[0] is the snapshot itself; its events follow by timestamp, 10 before 20, though the
  // later one was inserted first.
  EXPECT_EQ(e->records[1], (ProvenanceRecord{RecordKind::EVENT, "evt_create", "CREATE, how KELVORAN knows: WATCHER.", 10}));
  EXPECT_EQ(e->records[2], (ProvenanceRecord{RecordKind::EVENT, "evt_modify", "MODIFY, how KELVORAN knows: SCAN.", 20}));
  EXPECT_EQ(e->headline, "This content was recorded here, in 2 events");
  EXPECT_EQ(e->inputs[0].content_hash, first);
  EXPECT_EQ(fx.explain(ClaimKind::OCCURRENCE, next)->headline, "This content was recorded here, in 2 events");
}

TEST_F(RecordClaims, APreservationQuotesItsEvidenceAndDescribesEveryMember) {
  const std::string kept = archive.put_recorded("kept");
  // Nothing is stored under these two made-up hashes: this one is known nowhere, while the next
  // gets an artifact and so a place where it was found.
  const std::string gone(64, 'a');
  const std::string elsewhere(64, 'b');
  fx.add_artifact(elsewhere, "ANALYSED", "from the card.png", "/media/card/DCIM/1.png");
  const std::string id = archive.add_preservation("Poster route", {kept, gone, elsewhere}, "CONTINUITY_PATH", 900);
  // The second quotation has no version, which turns into "version not recorded" in its statement.
  set_evidence(id, serialize_preserved_evidence({{kept, gone, Grade::INFERRED, 1, 1, "resized from it"},
                                                 {gone, elsewhere, Grade::POSSIBLE, 1, std::nullopt, "maybe \"cropped\""}}));
  auto e = fx.explain(ClaimKind::PRESERVATION, id);
  ASSERT_TRUE(e) << e.error().display();
  ASSERT_EQ(e->records.size(), 3u);
  EXPECT_EQ(e->records[0], (ProvenanceRecord{RecordKind::PRESERVATION, id,
                                             "The user preserved 3 content identities under \"Poster route\". Source: "
                                             "CONTINUITY_PATH.",
                                             900}));
  // A quoted pair has no id of its own, so its identity is both hashes cut to 12 characters and
  // joined by `~`. It carries the instant of the decision, 900.
  EXPECT_EQ(e->records[1], (ProvenanceRecord{RecordKind::RELATION, kept.substr(0, 12) + "~aaaaaaaaaaaa",
                                             "Quoted at the moment of the decision as INFERRED: \"resized from it\" "
                                             "(archaeology version 1).",
                                             900}));
  EXPECT_EQ(e->records[2].identity, "aaaaaaaaaaaa~bbbbbbbbbbbb");
  EXPECT_EQ(e->records[2].statement,
            "Quoted at the moment of the decision as POSSIBLE: \"maybe \"cropped\"\" (archaeology version not recorded).");
  EXPECT_EQ(e->headline, "The user chose to keep \"Poster route\"");
  ASSERT_EQ(e->inputs.size(), 3u);
  EXPECT_EQ(e->inputs[0], (ExplanationInput{kept, "MEMBER", IntegrityState::verified(4), {ReachKind::OBJECT_STORE, ""}}));
  EXPECT_EQ(e->inputs[1], (ExplanationInput{gone, "MEMBER", IntegrityState::missing(), {ReachKind::NOWHERE, ""}}));
  EXPECT_EQ(e->inputs[2].reachable, (Reachability{ReachKind::ANALYSED_SOURCE, "from the card.png"}));
  // One reason each for `gone` and `elsewhere`: having been found on a card does not make content
  // reproducible here.
  EXPECT_EQ(e->reproducible.because.size(), 2u);
  EXPECT_EQ(e->grade, std::nullopt);
  EXPECT_EQ(e->currency, (Currency{CurrencyState::CURRENT, 1, 0, 0}));
  // One query reads the set, one is the ledger lookup for `kept`, and the two members without an
  // object need a ledger and an artifact lookup each: 6 in all.
  EXPECT_EQ(e->accounting.queries_performed, 1u + 1u + 2u + 2u);
  EXPECT_EQ(e->accounting.objects_verified, 3u);
  EXPECT_EQ(e->statement,
            "This is a record of a decision a person made. It carries no grade, because no measurement produced it. "
            "The evidence quoted alongside it is testimony about what the engine said at that moment, not a claim "
            "about what it would say now.");

  // Version 2 is higher than the current 1 and still counts as SUPERSEDED, so what matters is that
  // the versions differ, not which is newer.
  archive.exec("UPDATE preservation_sets SET source_version = 2");
  EXPECT_EQ(fx.explain(ClaimKind::PRESERVATION, id)->currency, (Currency{CurrencyState::SUPERSEDED, 0, 2, 1}));
}

TEST_F(RecordClaims, APreservationWhoseEvidenceIsGarbageKeepsItsOneRecord) {
  const std::string kept = archive.put_recorded("one member");
  const std::string id = archive.add_preservation("Just this", {kept});
  // This cannot be parsed as quotations, so none are listed, and the explanation still succeeds on
  // the row alone.
  set_evidence(id, "{{{ not a quotation");
  const Json e = fx.explain_json(ClaimKind::PRESERVATION, id);
  ASSERT_EQ(e["records"].size(), 1u);
  EXPECT_EQ(e["records"][0]["statement"], "The user preserved 1 content identity under \"Just this\". Source: MANUAL.");
  EXPECT_EQ(e["inputs"].size(), 1u);
  EXPECT_EQ(e["claim"].dump(), R"({"kind":"PRESERVATION","id":")" + id + R"("})");
}

TEST_F(RecordClaims, ThingsThatDoNotExistAreNotFound) {
  // It has an object and an artifact but no snapshot, and an anchor is about recorded moments, so
  // it counts as not found.
  const std::string artefact_only = archive.put_recorded("only ever investigated");
  archive.add_artifact(artefact_only, "ARCHIVED");
  struct Case {
    ClaimKind kind;
    std::string value;
    std::string message;
  };
  const std::vector<Case> cases = {
      {ClaimKind::ANCHOR, artefact_only, "recorded content " + artefact_only.substr(0, 12) + " not found"},
      {ClaimKind::ANCHOR, "short", "recorded content short not found"},
      {ClaimKind::OCCURRENCE, "snp_none", "snapshot snp_none not found"},
      {ClaimKind::PRESERVATION, "prs_none", "preservation prs_none not found"},
      {ClaimKind::RELATION, "rel_none", "relation rel_none not found"},
  };
  for (const auto& c : cases) {
    auto e = fx.explain(c.kind, c.value);
    ASSERT_FALSE(e) << c.value;
    EXPECT_EQ(e.error().code(), ErrorCode::NOT_FOUND);
    EXPECT_EQ(e.error().display(), c.message);
  }
}

// Many members hashed on several threads give exactly the account of one thread.
TEST_F(RecordClaims, HashingAheadOnSeveralThreadsKeepsOneThreadsOrderAndCounts) {
  std::vector<std::string> members;
  for (int i = 0; i < 60; ++i) {
    // The padding grows by 97 bytes a step, up to 5723, so the threads have unequal work and may
    // finish out of order.
    const std::string bytes = "member " + std::to_string(i) + std::string(static_cast<size_t>(i) * 97, 'x');
    const std::string hash = archive.put_recorded(bytes);
    // Removes nine files: i = 3, 10, 17 and so on up to 59.
    if (i % 7 == 3) fs::remove(fx.object_file(hash));
    // Damages i = 5, 16, 27, 38 and 49. Number 38 was removed just above and is written again
    // here, so it ends up damaged: 8 gone and 5 damaged give the 13 reasons checked below.
    if (i % 11 == 5) testing::write_file(fx.object_file(hash), "damaged");
    members.push_back(hash);
  }
  const std::string id = archive.add_preservation("Many", members);
  // Read after the last setup query, so the difference comes from the one explanation alone.
  const uint64_t before = archive.db().queries_performed();
  auto one = fx.explain(ClaimKind::PRESERVATION, id, 1);
  ASSERT_TRUE(one) << one.error().display();
  EXPECT_EQ(archive.db().queries_performed() - before, one->accounting.queries_performed)
      << "the account counts every lock hold it made";
  for (size_t workers : {2u, 8u}) {
    auto many = fx.explain(ClaimKind::PRESERVATION, id, workers);
    ASSERT_TRUE(many) << many.error().display();
    EXPECT_EQ(many->inputs, one->inputs) << workers;
    EXPECT_EQ(many->reproducible, one->reproducible);
    // Elapsed time differs from run to run, so it is made equal before the accounts are compared
    // whole.
    many->accounting.elapsed_ms = one->accounting.elapsed_ms;
    EXPECT_EQ(many->accounting, one->accounting);
  }
  EXPECT_EQ(one->inputs.size(), 60u);
  EXPECT_EQ(one->reproducible.because.size(), 13u) << "nine gone, five damaged, one of them both";
}

}  // namespace
}  // namespace kelvoran
