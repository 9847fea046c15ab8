/*
 * Exports recorded versions to a path chosen in a scripted dialog, then checks the destination,
 * the folder around it and the errors. run() takes the whole route from the dialog to the written
 * file, with the answer queued in the fake shell beforehand, while other tests call
 * export_version() directly and skip the dialog. The last two tests belong together: one performs
 * a single export when this program is started again as a child, and the other starts that child
 * and kills it during the copy.
 */
#include "restore/snapshot_export.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "restore_fixture.hpp"
#include "support/fake_shell.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kelvoran {
namespace {

using testing::FakeShell;
using testing::read_file;
using testing::RestoreFixture;
using testing::TempDir;
using testing::write_file;

// Carries the child's instructions. Without it, the child's test skips itself in a normal run.
constexpr const char* kChildVariable = "KELVORAN_EXPORT_CHILD";

// Directory order is unspecified, so the names are sorted before they are compared. Names that
// begin with a dot are listed too, so a leftover temporary file would show up.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class SnapshotExport : public RestoreFixture {
 protected:
  // There are three outcomes to tell apart: an error, a success without a value when the dialog is
  // cancelled, and a success with the destination and the byte count.
  Result<std::optional<ExportResult>> run(const std::string& snapshot_id) {
    return export_snapshot(archive.db(), *store, locks, shell, snapshot_id, ExportBounds{archive.paths().data_dir, roots});
  }
  ProjectRootIdentities roots;
  FakeShell shell;
  TempDir out;
};

TEST(ExportName, TheInstantGoesBeforeTheLastExtension) {
  // Only the last path component counts, so the dot in "dir.v2/plain" is ignored. A leading dot
  // does not start an extension, which is why ".profile" gets the number at its end.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"photos/cat.png", "cat.42.png"},       {"notes", "notes.42"},   {".profile", ".profile.42"},
      {"archive.tar.gz", "archive.tar.42.gz"}, {"a/b/ends.", "ends.42."}, {"dir.v2/plain", "plain.42"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_export_name(c.path, 42), c.name) << c.path;
  // An instant before the epoch keeps its minus sign.
  EXPECT_EQ(default_export_name("x.png", -5), "x.-5.png");
}

TEST_F(SnapshotExport, CopiesTheVersionUnderTheChosenPathCreatingMissingFolders) {
  auto [file, version] = tracked("photos/cat.png", "meow bytes", 1234);
  rename_file(file, "photos/cat.png", "photos/tiger.png", 2000);
  const std::string destination = out.sub("new/deeper/cat.png");
  shell.queue_answer(destination);

  auto result = run(version.id);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->destination, destination);
  // "meow bytes" is 10 bytes long, and the JSON below carries the same count.
  EXPECT_EQ((*result)->bytes, 10u);
  EXPECT_EQ(read_file(destination), "meow bytes");
  EXPECT_EQ(names_in(out.sub("new/deeper")), std::vector<std::string>{"cat.png"});  // no temporary left
  EXPECT_EQ(shell.chooser_titles(), std::vector<std::string>{"Export this version"});
  EXPECT_EQ(shell.suggested_names(), std::vector<std::string>{"tiger.1234.png"});  // the current name
  EXPECT_EQ(serialize_export_result(*result).dump(), fmt::format(R"({{"destination":"{}","bytes":10}})", destination));
}

TEST_F(SnapshotExport, CancellingWritesNothingEvenForAVersionWithoutBytes) {
  auto [file, version] = tracked("a.png", "x", 1000);
  const auto unstored = add_version(file, "big", 2000, /*stored=*/false);
  // Cancelling succeeds even for the version without bytes, so its missing content is reported
  // only once a destination has been chosen.
  for (const auto& id : {version.id, unstored.id}) {
    shell.queue_answer(std::nullopt);
    auto result = run(id);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(serialize_export_result(*result), nullptr);
  }
  EXPECT_TRUE(names_in(out.path()).empty());
}

TEST_F(SnapshotExport, RefusalsComeAfterTheDialogAndLeaveTheDestinationAlone) {
  auto [file, version] = tracked("a.png", "kept", 1000);
  const auto unstored = add_version(file, "big", 2000, /*stored=*/false);

  shell.queue_answer(out.sub("x.png"));
  auto result = run(unstored.id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            fmt::format("snapshot content is not available locally: snapshot {} was recorded without retaining its "
                        "content (file exceeded the size limit)",
                        unstored.id));
  // The dialog had already been shown when the refusal came.
  EXPECT_EQ(shell.chooser_titles().size(), 1u);

  std::filesystem::create_directories(out.sub("folder"));
  write_file(out.sub("folder/inside"), "untouched");
  shell.queue_answer(out.sub("folder"));
  result = run(version.id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid input: the export destination is a folder; give a full file path");
  EXPECT_EQ(names_in(out.sub("folder")), std::vector<std::string>{"inside"});

  // The trailing slash leaves no file name. This is refused before any folder is created, as the
  // last check of this group shows.
  shell.queue_answer(out.sub("not-yet-a-folder/"));
  result = run(version.id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "invalid input: " + out.sub("not-yet-a-folder/") + " is not a file name");
  EXPECT_FALSE(std::filesystem::exists(out.sub("not-yet-a-folder")));

  // The row still says that the bytes were stored, so this is a different error from the one for a
  // version that never kept them. The file already at the destination must survive it.
  std::filesystem::remove(object_path(store->root(), version.content_hash).value());
  write_file(out.sub("existing.png"), "previous");
  shell.queue_answer(out.sub("existing.png"));
  result = run(version.id);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), ErrorCode::OBJECT_MISSING);
  EXPECT_EQ(result.error().display(), "snapshot content is not available locally: " + version.content_hash);
  EXPECT_EQ(read_file(out.sub("existing.png")), "previous");

  // No answer is queued for these two, because a bad id is refused without a chosen path.
  EXPECT_EQ(run("snp_nope").error().display(), "snapshot snp_nope not found");
  // 129 bytes is one more than the limit.
  EXPECT_EQ(run(std::string(129, 's')).error().display(),
            "invalid input: snapshot_id is too long: 129 bytes, and the limit is 128");
}

TEST_F(SnapshotExport, ReplacesAnExistingFileAndExportsEmptyVersions) {
  const std::string file = archive.add_file(project_id, "empty.txt");
  // A version of zero bytes still has an object, and exporting it must empty the existing file
  // rather than count as nothing to do.
  const auto empty = add_version(file, "", 1000);
  write_file(out.sub("existing"), "previous content");
  auto bytes = export_version(archive.db(), store->root(), locks, empty.id, out.sub("existing"));
  ASSERT_TRUE(bytes) << bytes.error().display();
  EXPECT_EQ(*bytes, 0u);
  EXPECT_EQ(read_file(out.sub("existing")), "");
}

TEST_F(SnapshotExport, AParentThatCannotBeCreatedIsAnErrorOnThatFolder) {
  auto [file, version] = tracked("a.png", "bytes", 1000);
  write_file(out.sub("blocker"), "a file where a folder should be");
  auto bytes = export_version(archive.db(), store->root(), locks, version.id, out.sub("blocker/sub/a.png"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().code(), ErrorCode::IO);
  // The error names the parent folder that could not be made, neither the file in its way nor the
  // destination.
  EXPECT_EQ(bytes.error().path, out.sub("blocker/sub"));
}

TEST_F(SnapshotExport, TwoExportsToOneDestinationAtOnceBothEndWithACompleteFile) {
  // Each version is 4 MiB of a single letter, so a mixture of the two copies would equal neither.
  const std::string big(4 << 20, 'q');
  auto [file, first] = tracked("a.png", big, 1000);
  const auto second = add_version(file, std::string(4 << 20, 'z'), 2000);
  const std::string destination = out.sub("shared.png");
  std::vector<std::thread> writers;
  // All the slots exist before the threads start and each thread writes only its own, so the
  // vector needs no lock.
  std::vector<Result<uint64_t>> results(8, 0u);
  for (size_t i = 0; i < results.size(); ++i) {
    // All eight threads share one process id and one destination, and so one temporary name; the
    // lock is what keeps them from writing into each other's file. Odd indexes export the first
    // version and even ones the second, four threads each.
    writers.emplace_back([&, i] {
      results[i] = export_version(archive.db(), store->root(), locks, i % 2 ? first.id : second.id, destination);
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().display();
  const std::string final_bytes = read_file(destination);
  EXPECT_TRUE(final_bytes == big || final_bytes == std::string(4 << 20, 'z'));
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"shared.png"});
  // Once the writers are done, no lock is still held.
  EXPECT_EQ(locks.held(), 0u);
}

// Run in a child process by the test below: one export, then the process is killed mid-copy.
TEST(ExportChild, RunsOneExport) {
  const char* spec = std::getenv(kChildVariable);
  if (!spec) GTEST_SKIP() << "only run as the child of KilledMidCopy";
  const std::string text = spec;
  // The text has the form folder|version|destination. Only the first two bars separate, so the
  // destination may contain one, but the folder and the version id may not.
  const auto first = text.find('|');
  const auto second = text.find('|', first + 1);
  const ArchivePaths paths = ArchivePaths::under(text.substr(0, first));
  auto db = open_database(paths);
  ASSERT_TRUE(db);
  DestinationLocks locks;
  auto bytes = export_version(**db, paths.objects, locks, text.substr(first + 1, second - first - 1),
                              text.substr(second + 1));
  ASSERT_TRUE(bytes);
}

TEST_F(SnapshotExport, KilledMidCopyTheDestinationNeverHoldsAPartialCopy) {
  // 96 MiB makes the copy last long enough to be interrupted. The first byte of each 4096-byte
  // block is the block's number, cut to one byte, so the content is not the same throughout.
  const std::string big = [] {
    std::string bytes(96 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
    return bytes;
  }();
  auto [file, version] = tracked("big.bin", big, 1000);
  const std::string destination = out.sub("big.bin");

  bool caught_mid_copy = false;
  // Whether the kill lands during the copy is a matter of timing, so there are up to five
  // attempts. Each puts "previous" back first, because an earlier child may have finished its
  // export.
  for (int attempt = 0; attempt < 5 && !caught_mid_copy; ++attempt) {
    write_file(destination, "previous");
    const std::string variable = fmt::format("{}={}|{}|{}", kChildVariable, archive.paths().data_dir, version.id, destination);
    // The child gets this process's environment plus one variable. The array holds bare pointers,
    // so the string behind them must live until the spawn call, and a null entry must end it.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=ExportChild.RunsOneExport";
    // On Linux this path names the running program, so the child is this same test binary, limited
    // to one test by the filter.
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, "/proc/self/exe", &quiet, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);

    // The child creates the temporary file, so the name holds the child's process id and not this
    // one's.
    const std::string temp = out.sub(fmt::format(".big.bin.{}.kelvoran.tmp", child));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st {};
    while (std::chrono::steady_clock::now() < deadline) {
      // A size above zero shows that the copy has begun, not merely that the file was created.
      if (::stat(temp.c_str(), &st) == 0 && st.st_size > 0) break;
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        // The child has ended and been reaped, so its id may already belong to another process.
        // Zero marks that there is nothing left to kill.
        child = 0;
        break;
      }
    }
    // The check is needed because kill() with 0 would signal this test's own process group.
    if (child != 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    const std::string now = read_file(destination);
    // Either the rename happened (the whole version) or the previous file is intact.
    ASSERT_TRUE(now == "previous" || now == big) << "destination holds " << now.size() << " bytes";
    // A killed process runs no destructors, so a temporary file still there beside the old
    // destination shows that the child died before the rename. A full-sized temporary file counts
    // too, since it had not been placed yet.
    if (now == "previous" && ::stat(temp.c_str(), &st) == 0 && st.st_size <= static_cast<off_t>(big.size())) {
      caught_mid_copy = true;
    }
    // The child could not clean up after itself, and each attempt has a new name, so large
    // leftovers would pile up.
    std::filesystem::remove(temp);
  }
  // If no attempt was interrupted in time, the checks above have not shown what this test is for,
  // so it fails.
  EXPECT_TRUE(caught_mid_copy) << "the copy was never caught in progress";
}

}  // namespace
}  // namespace kelvoran
