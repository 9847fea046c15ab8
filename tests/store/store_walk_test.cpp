// The walk of the store on several threads answers, and logs, what one thread walking it gives.
#include "store/store_walk.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "logging/logger.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr size_t kObjects = 700;  // over 200 shard folders of the 256

// A store with many shards and what a walk must pass over or treat apart: staging folders,
// names that form no hash, symlinks, folders inside shards and below them.
class StoreWalkTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string root = dir.sub("objects");
  uint64_t files = 0;  // regular files outside ".tmp"
  uint64_t bytes = 0;

  void SetUp() override {
    for (size_t i = 0; i < kObjects; ++i) {
      const std::string hash = sha256_hex(std::to_string(i));
      put(hash.substr(0, 2) + "/" + hash.substr(2), std::string(i % 7, 'o'));
    }
    write_file(root + "/.tmp/1.2.part", "staged bytes");  // passed over
    write_file(root + "/ba/.tmp", "passed over");
    write_file(root + "/ba/.tmp2/.tmp/deep", "passed over too");
    put("zz/" + std::string(62, 'a'), "not a hex shard");
    put("ba/" + std::string(62, 'g'), "not a hex name");
    put("ba/" + std::string(61, 'b'), "too short a name");
    put("stray.txt", "xyz");
    put("cd/" + std::string(62, 'c') + "/inside", "a folder with an object's name");
    put("cd/deeper/still/more", "12");
    put("ef/deep/" + std::string(62, 'e'), "an object's name one level too deep");
    const std::string target = root + "/" + sha256_hex("0").substr(0, 2) + "/" + sha256_hex("0").substr(2);
    fs::create_symlink(target, root + "/link");
    fs::create_symlink(target, root + "/cd/" + std::string(62, 'd'));
    fs::create_symlink(root + "/cd", root + "/ly");  // a folder that is a link to a shard: not followed
  }

  // What the fixture put in each folder of the root, by its path.
  struct Totals {
    uint64_t count = 0;
    uint64_t bytes = 0;
    std::vector<std::string> hashes{};
  };
  std::map<std::string, Totals> by_shard;

  void put(const std::string& name, const std::string& content) {
    write_file(root + "/" + name, content);
    files += 1;
    bytes += content.size();
    const size_t slash = name.find('/');
    if (slash == std::string::npos) return;
    Totals& shard = by_shard[root + "/" + name.substr(0, slash)];
    shard.count += 1;
    shard.bytes += content.size();
    if (is_content_hash(name.substr(0, slash) + name.substr(slash + 1))) shard.hashes.push_back(name.substr(0, slash) + name.substr(slash + 1));
  }
  Totals in_shard(const std::string& folder) { return by_shard[folder]; }
};

// The objects as one thread meets them: the root's folders in readdir order, each folder's
// files in its own readdir order.
std::vector<StoredObjectEntry> objects_in_readdir_order(const std::string& root) {
  std::vector<StoredObjectEntry> objects;
  for (const auto& shard : fs::directory_iterator(root)) {
    if (!fs::is_directory(shard.symlink_status())) continue;
    for (const auto& file : fs::directory_iterator(shard.path())) {
      const std::string hash = shard.path().filename().string() + file.path().filename().string();
      if (fs::is_regular_file(file.symlink_status()) && is_content_hash(hash))
        objects.push_back({hash, fs::file_size(file.path())});
    }
  }
  return objects;
}

std::string listed_text(const std::vector<StoredObjectEntry>& objects) {
  std::ostringstream text;
  for (const auto& object : objects) text << object.content_hash << ' ' << object.size << '\n';
  return text.str();
}

std::string walk_text(const StoreWalk& walk) {
  return "count " + std::to_string(walk.measure.count) + ", bytes " + std::to_string(walk.measure.bytes) + "\n" +
         listed_text(walk.objects);
}

TEST_F(StoreWalkTest, SideBySideGivesWhatOneThreadGives) {
  const StoreWalk one = walk_object_store(root, 1);
  EXPECT_EQ(one.measure.count, files);
  EXPECT_EQ(one.measure.bytes, bytes);
  ASSERT_EQ(one.objects.size(), kObjects);
  EXPECT_EQ(listed_text(one.objects), listed_text(objects_in_readdir_order(root)));
  for (const size_t threads : {2u, 3u, 8u, 64u, 300u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(walk_text(walk_object_store(root, threads)), walk_text(one));
    const StoreMeasure measure = measure_object_store(root, threads);
    EXPECT_EQ(measure.count, files);
    EXPECT_EQ(measure.bytes, bytes);
    EXPECT_EQ(listed_text(list_stored_objects(root, threads)), listed_text(one.objects));
  }
  EXPECT_EQ(walk_text(walk_object_store(root)), walk_text(one)) << "the default number of threads";
}

using testing::run_unprivileged;

struct Seen {
  std::string answers;
  std::string log;  // the store's log lines without their instants
};

bool thread_starts() {
  try {
    std::thread([] {}).join();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The three walks' answers, one after another, and their log lines. With `no_new_threads` no
// thread can be started once the log's writer runs.
Seen walks_with_log(const std::string& root, size_t threads, const std::string& logs, bool no_new_threads) {
  fs::create_directories(logs);
  auto guard = init_logging(logs);
  if (!guard) return {"no log: " + guard.error().display(), {}};
  const rlimit none{0, 0};
  if (no_new_threads && ::setrlimit(RLIMIT_NPROC, &none) != 0) return {"no limit", {}};
  if (no_new_threads && thread_starts()) return {"a thread could still start", {}};
  Seen seen;
  seen.answers = walk_text(walk_object_store(root, threads));
  const StoreMeasure measure = measure_object_store(root, threads);
  seen.answers += "measured " + std::to_string(measure.count) + ", " + std::to_string(measure.bytes) + "\n";
  seen.answers += listed_text(list_stored_objects(root, threads));
  (*guard)->flush();
  for (const auto& file : fs::directory_iterator(logs)) {
    std::istringstream lines(read_file(file.path().string()));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("store::object_store") != std::string::npos) seen.log += line.substr(line.find(' ')) + "\n";
    }
  }
  return seen;
}

size_t lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

// A shard that cannot be opened, one whose entries cannot be looked at (read, not searched) and a
// folder deep in a third that cannot be opened: each walk skips and logs them alike on one thread,
// on several, and with several asked for when no thread can be started.
TEST_F(StoreWalkTest, WhatCannotBeReadIsSkippedAndLoggedAsOneThreadDoes) {
  const std::string closed = root + "/" + sha256_hex("1").substr(0, 2);
  const std::string unsearchable = root + "/" + sha256_hex("2").substr(0, 2);
  const std::string closed_deep = root + "/cd/deeper/closed";
  ASSERT_NE(closed, unsearchable);
  write_file(unsearchable + "/inner/file", "in a folder the walk cannot look at");
  write_file(closed_deep + "/file", "in a folder the walk cannot open");
  const std::string out = dir.sub("out");
  fs::create_directories(out);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
  for (const auto& [folder, mode] : {std::pair{closed, 0}, {unsearchable, 0444}, {closed_deep, 0}})
    ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
  const std::vector<std::pair<std::string, size_t>> runs = {{"one", 1}, {"eight", 8}, {"unstarted", 8}};
  const bool walked = run_unprivileged([&] {
    for (const auto& [name, threads] : runs) {
      const Seen seen = walks_with_log(root, threads, out + "/logs-" + name, name == "unstarted");
      write_file(out + "/" + name + ".answers", seen.answers);
      write_file(out + "/" + name + ".log", seen.log);
    }
    return true;
  });
  for (const std::string& folder : {closed, unsearchable, closed_deep}) ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(walked);

  const std::string answers = read_file(out + "/one.answers");
  const std::string log = read_file(out + "/one.log");
  for (const auto& [name, threads] : runs) {
    EXPECT_EQ(read_file(out + "/" + name + ".answers"), answers) << name;
    EXPECT_EQ(read_file(out + "/" + name + ".log"), log) << name;
  }
  // The closed shard's files count not at all; those of the shard that could not be looked at
  // count, with no bytes, and are listed with size 0.
  const Totals lost = in_shard(closed);
  const Totals unsized = in_shard(unsearchable);
  EXPECT_EQ(answers.substr(0, answers.find('\n')), "count " + std::to_string(files - lost.count) + ", bytes " +
                                                      std::to_string(bytes - lost.bytes - unsized.bytes));
  ASSERT_FALSE(lost.hashes.empty());
  ASSERT_FALSE(unsized.hashes.empty());
  for (const std::string& hash : lost.hashes) EXPECT_EQ(answers.find(hash), std::string::npos);
  for (const std::string& hash : unsized.hashes) EXPECT_EQ(lines_with(answers, hash + " 0"), 2u) << "walked, listed";
  // Each walk names each folder it could not read once by each of its rules: the measure's for
  // every such folder, the audit's for the closed shard.
  EXPECT_EQ(lines_with(log, "skipping unreadable object store entry"), 6u) << log;
  EXPECT_EQ(lines_with(log, "skipping unreadable object during audit"), 2u) << log;
  EXPECT_EQ(lines_with(log, closed + ":"), 4u) << log;
  EXPECT_EQ(lines_with(log, unsearchable + "/inner"), 2u) << log;
  EXPECT_EQ(lines_with(log, closed_deep), 2u) << log;
}

}  // namespace
}  // namespace kelvoran
