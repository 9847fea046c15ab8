// Files read ahead of their recording: a read stands in for the recording's own only while the
// file is still the one it read, and a read never used leaves nothing in staging.
#include "analysis/ingest/read_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "analysis/ingest/recording_batch.hpp"
#include "ingest_fixture.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

using testing::IngestFixture;

class ReadAheadTest : public ::testing::Test {
 protected:
  IngestFixture fx;
  WatchedProject project = fx.add_project("art");

  size_t staged_files() const {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fx.store->staging())) n += entry.is_regular_file();
    return n;
  }

  // The content hash of the one version recorded at `key` through a batch.
  std::string record_with(const std::string& key, std::optional<AheadRead> ahead) {
    RecordingBatch batch(*fx.recorder);
    auto recorded = record_change(*fx.recorder, project, key, false, &batch, ahead ? &*ahead : nullptr);
    EXPECT_TRUE(recorded) << recorded.error().display();
    EXPECT_TRUE(batch.flush());
    Events events = batch.take_ready();
    if (recorded) events.insert(events.end(), recorded->begin(), recorded->end());
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? std::string() : events[0].content_hash.value_or("");
  }
};

// Sets the file's modification time to exactly the instant `from` has, to the nanosecond.
void copy_mtime(const std::string& from, const std::string& to) {
  struct stat st {};
  ASSERT_EQ(::stat(from.c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

TEST_F(ReadAheadTest, TheRecordedBytesAreTheFilesAsItIsWhenRecorded) {
  const std::string read_bytes(4096, 'r');
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> after_read;  // what happens to the file then
    std::string recorded;                                      // the bytes the version must hold
  };
  const std::vector<Case> cases = {
      {"left alone", [](const std::string&) {}, read_bytes},
      {"grown",
       [](const std::string& path) {
         testing::write_file(path, std::string(4097, 'g'));
       },
       std::string(4097, 'g')},
      {"rewritten at the same size with a new time",
       [](const std::string& path) {
         testing::write_file(path, std::string(4096, 'n'));
         IngestFixture::set_mtime(path, 1'600'000'000'000);
       },
       std::string(4096, 'n')},
      {"replaced by another file of the same size and time",
       [](const std::string& path) {
         const std::string other = path + ".new";
         testing::write_file(other, std::string(4096, 'o'));
         copy_mtime(path, other);
         std::filesystem::rename(other, path);
       },
       std::string(4096, 'o')},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "case" + std::to_string(n++) + ".png";
    fx.write(project, key, read_bytes);
    std::optional<AheadRead> ahead = read_file_ahead(*fx.recorder, fx.path_of(project, key));
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->digest.content_hash, sha256_hex(read_bytes));
    c.after_read(fx.path_of(project, key));
    const std::string hash = record_with(key, std::move(ahead));
    EXPECT_EQ(hash, sha256_hex(c.recorded));
    EXPECT_EQ(read_object(fx.store->root(), hash).value_or(""), c.recorded);
    EXPECT_EQ(staged_files(), 0u);
  }
}

TEST_F(ReadAheadTest, OnlyRegularFilesWithinTheObjectLimitAreReadAhead) {
  fx.write(project, "plain.png", "bytes");
  ASSERT_EQ(::mkfifo(fx.path_of(project, "pipe.png").c_str(), 0644), 0);
  std::filesystem::create_directory(fx.path_of(project, "folder.png"));
  EXPECT_TRUE(read_file_ahead(*fx.recorder, fx.path_of(project, "plain.png")));
  EXPECT_FALSE(read_file_ahead(*fx.recorder, fx.path_of(project, "pipe.png")));  // never waits for a writer
  EXPECT_FALSE(read_file_ahead(*fx.recorder, fx.path_of(project, "folder.png")));
  EXPECT_FALSE(read_file_ahead(*fx.recorder, fx.path_of(project, "missing.png")));
  // A regular file that holds more than its size said when it was opened (as one that grows
  // does): read no further than a byte past that size, and not kept.
  std::filesystem::create_symlink("/proc/self/status", fx.path_of(project, "grows.png"));
  EXPECT_FALSE(read_file_ahead(*fx.recorder, fx.path_of(project, "grows.png")));

  EngineSettings small;
  small.max_object_bytes = 4;
  Recorder limited(fx.db, fx.store, small);
  EXPECT_FALSE(read_file_ahead(limited, fx.path_of(project, "plain.png")));  // recording hashes it without a copy
  EXPECT_EQ(staged_files(), 0u);
}

TEST_F(ReadAheadTest, ReadsComeInOrderAndThoseNeverTakenLeaveNothingStaged) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < ReadAhead::kFromPaths * 4; ++i) {
    const std::string key = "f" + std::to_string(i) + ".png";
    fx.write(project, key, "content " + std::to_string(i));
    paths.push_back(fx.path_of(project, key));
  }
  {
    ReadAhead ahead(*fx.recorder, paths);
    // The readers run ahead of any take: their staged copies appear without one.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (staged_files() < paths.size() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(staged_files(), paths.size());
    for (size_t i = 0; i < paths.size() / 2; ++i) {
      std::optional<AheadRead> read = ahead.take(i);
      ASSERT_TRUE(read) << i;
      EXPECT_EQ(read->digest.content_hash, sha256_hex("content " + std::to_string(i)));
      EXPECT_EQ(read->staged.size(), read->digest.size);
    }
  }
  EXPECT_EQ(staged_files(), 0u);

  // A short list is left to the recording thread.
  paths.resize(ReadAhead::kFromPaths - 1);
  ReadAhead few(*fx.recorder, paths);
  EXPECT_FALSE(few.take(0));
}

TEST_F(ReadAheadTest, ReadsWaitingToBeTakenStayWithinTheirBytes) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < ReadAhead::kFromPaths * 2; ++i) {
    const std::string key = "big" + std::to_string(i) + ".png";
    fx.write(project, key, std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i));
    paths.push_back(fx.path_of(project, key));
  }
  ReadAhead ahead(*fx.recorder, paths, 3 * 4096);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Three reads fill the window; each reader may have one more under way.
  EXPECT_LE(staged_files(), 3 + ReadAhead::kThreads);
  size_t read_ahead = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    std::optional<AheadRead> read = ahead.take(i);
    if (!read) continue;
    ++read_ahead;
    EXPECT_EQ(read->digest.content_hash,
              sha256_hex(std::string(4096, static_cast<char>('a' + i % 26)) + std::to_string(i)));
  }
  EXPECT_GE(read_ahead, 3u);  // taking makes room for the readers again
}

}  // namespace
}  // namespace kelvoran
