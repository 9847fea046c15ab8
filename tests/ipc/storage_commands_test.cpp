// get_storage_stats through the dispatcher, on a real archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ipc/commands/storage_commands.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::StartedArchive;

void write_bytes(const std::filesystem::path& path, size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(StorageStats, AFreshArchiveHasNoObjectsButADatabase) {
  StartedArchive archive;
  const Json stats = archive.call_ok("get_storage_stats");
  EXPECT_EQ(keys_of(stats), (std::vector<std::string>{"data_dir", "database_bytes", "object_count", "object_bytes"}));
  EXPECT_EQ(stats["data_dir"], archive.data_dir());
  EXPECT_GT(stats["database_bytes"].get<int64_t>(), 0);
  EXPECT_EQ(stats["object_count"], 0);
  EXPECT_EQ(stats["object_bytes"], 0);
}

TEST(StorageStats, CountsStoredFilesButNotTheStagingFolder) {
  StartedArchive archive;
  const std::filesystem::path objects = archive.state()->paths.objects;
  write_bytes(objects / "ab" / std::string(62, 'c'), 1500);
  write_bytes(objects / "cd" / std::string(62, 'e'), 500);
  write_bytes(objects / ".tmp" / "staged-upload", 9999);

  const Json stats = archive.call_ok("get_storage_stats");
  EXPECT_EQ(stats["object_count"], 2);
  EXPECT_EQ(stats["object_bytes"], 2000);
}

// The walk of the store runs aside: the handler on the command thread only hands it over, so the
// commands queued behind it go on while a large store is measured.
TEST(StorageStats, TheWalkRunsAsideFromTheCommandThread) {
  StartedArchive archive;
  write_bytes(std::filesystem::path(archive.state()->paths.objects) / "ab" / std::string(62, 'c'), 700);
  auto outcome = commands::get_storage_stats(archive.state(), CommandArgs("get_storage_stats", "{}", false));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->rest) << "the store was walked on the command thread";
  auto measured = outcome->rest();
  ASSERT_TRUE(measured);
  EXPECT_EQ(measured->json["object_count"], 1);
  EXPECT_EQ(measured->json["object_bytes"], 700);
}

}  // namespace
}  // namespace kelvoran
