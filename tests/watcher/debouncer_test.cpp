/*
 * Checks the debouncer, the rename pairing and the status JSON on made-up instants: a test takes
 * one starting instant and adds fixed durations to it, so nothing sleeps. A path enters the
 * debouncer through change() or probe(), is listed by due() once its deadline is reached, and
 * settle() compares the fingerprint seen now with the stored one to answer Settled, Waiting or
 * Gone. Rename halves wait for a partner with the same cookie and leave through expire() when none
 * came.
 */
#include "watcher/debouncer.hpp"

#include <gtest/gtest.h>

#include "watcher/rename_pairing.hpp"
#include "watcher/watch_status.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

// The two fingerprints differ in one value only, which is enough to count as a change.
constexpr PathFingerprint kSmall{10, 1000};
constexpr PathFingerprint kLarger{20, 1000};

class DebouncerTest : public ::testing::Test {
 protected:
  // 900 ms is how long a changed path must stay the same; 700 ms is how long a missing path must
  // stay missing.
  Debouncer debouncer{900ms, 700ms};
  MonotonicInstant t0 = MonotonicClock::now();
};

TEST_F(DebouncerTest, AnUnchangedPathSettlesAfterTheStabilityWindow) {
  debouncer.change("a.png", kSmall, t0);
  // The deadline itself counts as due: 899 ms is too early, 900 ms is not.
  EXPECT_TRUE(debouncer.due(t0 + 899ms).empty());
  ASSERT_EQ(debouncer.due(t0 + 900ms), std::vector<std::string>{"a.png"});
  EXPECT_EQ(debouncer.settle("a.png", kSmall, t0 + 900ms), SettleOutcome::Settled);
  EXPECT_TRUE(debouncer.empty());
}

TEST_F(DebouncerTest, EventsThatLeaveTheFingerprintAloneDoNotPostponeRecording) {
  debouncer.change("a.png", kSmall, t0);
  // Repeating the same fingerprint keeps the first deadline. If each event restarted the window,
  // the one at 800 ms would move it to 1700 ms.
  debouncer.change("a.png", kSmall, t0 + 500ms);
  debouncer.change("a.png", kSmall, t0 + 800ms);
  EXPECT_EQ(debouncer.due(t0 + 900ms).size(), 1u);
  EXPECT_EQ(debouncer.find("a.png")->resets, 0u);
}

TEST_F(DebouncerTest, ADifferentFingerprintRearms) {
  debouncer.change("a.png", kSmall, t0);
  // A new fingerprint restarts the window from its own instant: 500 + 900 = 1400 ms.
  debouncer.change("a.png", kLarger, t0 + 500ms);
  EXPECT_TRUE(debouncer.due(t0 + 900ms).empty());
  EXPECT_EQ(debouncer.due(t0 + 1400ms).size(), 1u);
  EXPECT_EQ(debouncer.find("a.png")->resets, 1u);
}

TEST_F(DebouncerTest, APathStillChangingAtItsDeadlineWaitsAnotherWindow) {
  debouncer.change("a.png", kSmall, t0);
  // 99 shows that settle() writes the count even when it answers Waiting. The count is the one
  // from before the call: 0 here although this call re-arms the path, then 1 when it settles.
  uint32_t resets = 99;
  EXPECT_EQ(debouncer.settle("a.png", kLarger, t0 + 900ms, &resets), SettleOutcome::Waiting);
  EXPECT_EQ(resets, 0u);
  EXPECT_TRUE(debouncer.due(t0 + 1799ms).empty());
  EXPECT_EQ(debouncer.settle("a.png", kLarger, t0 + 1800ms, &resets), SettleOutcome::Settled);
  EXPECT_EQ(resets, 1u);
}

TEST_F(DebouncerTest, ArmedWithoutFingerprintNeverSettlesAtOnce) {
  // Without a stored fingerprint the first settle() has nothing to compare with, so it keeps
  // kSmall and waits another 900 ms.
  debouncer.change("a.png", std::nullopt, t0);
  EXPECT_EQ(debouncer.settle("a.png", kSmall, t0 + 900ms), SettleOutcome::Waiting);
  EXPECT_EQ(debouncer.settle("a.png", kSmall, t0 + 1800ms), SettleOutcome::Settled);
}

TEST_F(DebouncerTest, AVanishedPathIsBelievedGoneOnlyAfterTheSettleTime) {
  debouncer.change("a.png", kSmall, t0);
  // nullopt means the path is not on disk. The first miss only turns the entry into a probe, due
  // at 900 + 700 = 1600 ms, and does not count as a reset.
  EXPECT_EQ(debouncer.settle("a.png", std::nullopt, t0 + 900ms), SettleOutcome::Waiting);
  EXPECT_TRUE(debouncer.find("a.png")->probe);
  EXPECT_EQ(debouncer.find("a.png")->resets, 0u);
  EXPECT_TRUE(debouncer.due(t0 + 1599ms).empty());
  EXPECT_EQ(debouncer.settle("a.png", std::nullopt, t0 + 1600ms), SettleOutcome::Gone);
  EXPECT_TRUE(debouncer.empty());
}

TEST_F(DebouncerTest, APathThatComesBackDuringItsProbeIsAChangeAgain) {
  debouncer.probe("a.png", t0);
  // Found again, the path gets a full stability window from this moment: 700 + 900 = 1600 ms.
  EXPECT_EQ(debouncer.settle("a.png", kSmall, t0 + 700ms), SettleOutcome::Waiting);
  EXPECT_FALSE(debouncer.find("a.png")->probe);
  EXPECT_EQ(debouncer.settle("a.png", kSmall, t0 + 1600ms), SettleOutcome::Settled);

  debouncer.probe("b.png", t0);
  debouncer.change("b.png", kSmall, t0 + 100ms);  // recreated before the probe ran
  EXPECT_FALSE(debouncer.find("b.png")->probe);
  // Turning a probe into a change counts as a reset, and the new window ends at 100 + 900 = 1000
  // ms.
  EXPECT_EQ(debouncer.find("b.png")->resets, 1u);
  EXPECT_EQ(debouncer.settle("b.png", kSmall, t0 + 1000ms), SettleOutcome::Settled);
}

TEST_F(DebouncerTest, WaitsUntilTheEarliestDeadline) {
  EXPECT_FALSE(debouncer.time_to_next_deadline(t0).has_value());
  debouncer.change("a.png", kSmall, t0);
  debouncer.probe("b.png", t0);
  // a.png is due at 900 ms and b.png at 700 ms, so at 100 ms the nearest is 600 ms away. A
  // deadline already past gives 0, never a negative wait.
  EXPECT_EQ(*debouncer.time_to_next_deadline(t0 + 100ms), 600ms);
  EXPECT_EQ(*debouncer.time_to_next_deadline(t0 + 5s), 0ms);
}

TEST_F(DebouncerTest, EntriesFollowARenamedFolder) {
  debouncer.change("new/a.png", kSmall, t0);
  debouncer.change("new/deep/b.png", kSmall, t0);
  // "newer" begins with "new" but is a different folder, so matching on the bare text without the
  // slash would move this entry too.
  debouncer.change("newer/c.png", kSmall, t0);
  debouncer.move_folder("new", "shots");
  EXPECT_NE(debouncer.find("shots/a.png"), nullptr);
  EXPECT_NE(debouncer.find("shots/deep/b.png"), nullptr);
  EXPECT_NE(debouncer.find("newer/c.png"), nullptr);
  EXPECT_EQ(debouncer.find("new/a.png"), nullptr);
  EXPECT_EQ(debouncer.size(), 3u);
}

TEST(RenamePairing, PairsByCookieAndExpiresTheRestInOrder) {
  const MonotonicInstant t0 = MonotonicClock::now();
  RenamePairing pairing(700ms);
  pairing.add_source({"a.png", t0}, 7u);
  // Sources and destinations are looked up separately, so the cookie of a stored source finds no
  // destination.
  EXPECT_FALSE(pairing.take_destination(7u).has_value());
  auto source = pairing.take_source(7u);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->key, "a.png");
  // Taking a half removes it, so it can be paired only once.
  EXPECT_FALSE(pairing.take_source(7u).has_value());

  pairing.add_source({"old.png", t0}, 8u);
  pairing.add_source({"replaced.png", t0}, 9u);
  pairing.add_source({"later.png", t0 + 100ms}, 9u);  // replaces the half stored under 9
  // A half without a cookie has nothing to be matched by, so it stays until it expires.
  pairing.add_source({"b.png", t0}, std::nullopt);
  pairing.add_destination({"z.png", t0}, std::nullopt);
  pairing.add_destination({"y.png", t0}, 10u);

  // The oldest halves are from t0 and expire at 700 ms, which is 500 ms after this instant.
  EXPECT_EQ(*pairing.time_to_next_expiry(t0 + 200ms), 500ms);
  auto expired = pairing.expire(t0 + 699ms);
  EXPECT_TRUE(expired.sources.empty());
  expired = pairing.expire(t0 + 700ms);
  // Halves that expire together come sorted by path, not in the order they were added. later.png
  // has until 100 + 700 = 800 ms, and replaced.png is never reported.
  EXPECT_EQ(expired.sources, (std::vector<std::string>{"b.png", "old.png"}));
  EXPECT_EQ(expired.destinations, (std::vector<std::string>{"y.png", "z.png"}));
  EXPECT_EQ(pairing.size(), 1u);
  expired = pairing.expire(t0 + 800ms);
  EXPECT_EQ(expired.sources, std::vector<std::string>{"later.png"});
  EXPECT_EQ(pairing.size(), 0u);
  EXPECT_FALSE(pairing.time_to_next_expiry(t0).has_value());
}

TEST(WatchStatusJson, HasTheFieldsInOrderAndANullMessage) {
  WatchStatus status{"prj_1", WatchState::Recording, 1234, 5, std::nullopt};
  // Comparing the whole text pins the field order, and that a missing message is written as null
  // and not left out.
  EXPECT_EQ(dump_json(serialize_watch_status(status)),
            R"({"project_id":"prj_1","state":"RECORDING","since":1234,"pending_paths":5,"message":null})");
  status.state = WatchState::Scanning;
  status.message = "reconciling folder";
  EXPECT_EQ(dump_json(serialize_watch_status(status)),
            R"({"project_id":"prj_1","state":"SCANNING","since":1234,"pending_paths":5,"message":"reconciling folder"})");
  EXPECT_EQ(watch_state_tag(WatchState::Idle), "IDLE");
  EXPECT_EQ(watch_state_tag(WatchState::Error), "ERROR");
}

}  // namespace
}  // namespace kelvoran
