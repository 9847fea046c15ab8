// Start-up of the archive as a real process: folders, the single-instance lock, the database
// format, portable mode and the staging folder. Each test spawns the start-up probe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ipc/state/archive_lock.hpp"
#include "ipc/state/full_disk.hpp"
#include "ipc/state/setup.hpp"
#include "logging/log_retention.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program. Probe copies the list for its child, so the child
// inherits all of the test's environment except XDG_DATA_HOME.
extern char** environ;

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The build must define this macro as the probe's path. It is spawned directly and is also the
// source of the copies in the portable-mode tests.
constexpr const char* kProbe = KELVORAN_STARTUP_PROBE;

// One run of the probe with its standard input and output on pipes.
class Probe {
 public:
  // Spawns the executable with the given folder as its XDG_DATA_HOME and returns without waiting
  // for any progress. Callers synchronise through next_line() or wait(). A pipe or spawn failure
  // throws.
  Probe(const std::string& executable, const std::string& xdg_data_home, bool hold) {
    int in[2], out[2];
    // Close-on-exec on all four ends leaves the child with just the copies made by dup2, which do
    // not carry the flag. Otherwise a probe would hold the write end of its own input, or that of
    // another probe running at the time, and closing stdin_ here would not give end of input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      // The inherited entry is dropped because a second one with the same name would make it
      // unclear which value the child's getenv finds.
      if (std::string_view(*e).starts_with("XDG_DATA_HOME=")) continue;
      env_text.emplace_back(*e);
    }
    env_text.push_back("XDG_DATA_HOME=" + xdg_data_home);
    // These pointers aim into the strings of env_text, so the last string must be added before the
    // first pointer is taken. A later push_back could move the strings and leave the pointers
    // dangling.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string arg0 = executable, arg1 = "--hold";
    std::vector<char*> argv = {arg0.data()};
    if (hold) argv.push_back(arg1.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      throw std::runtime_error("posix_spawn " + executable);
    }
    // The parent also gives up its copies of the child's ends. While it held out[1] open, reading
    // stdout_ would never report end of output and remaining_lines() would run into its timeout.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Probe() {
    close_stdin();
    // A probe whose status wait() has not recorded is killed and reaped, so a test that leaves
    // early through ASSERT leaves no process behind holding the lock.
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  pid_t pid() const { return pid_; }

  // The next line of output, or nullopt at end of output or after 30 s.
  std::optional<Json> next_line() {
    // One deadline covers the whole line; output arriving in pieces does not restart the 30
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // The buffer is searched before reading, since one read can bring several lines. If two
      // arrive together, the second is returned by the next call without polling.
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return Json::parse(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // This must return before poll is reached, because a negative timeout makes poll wait
      // without limit.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
      // At end of output, text after the last newline stays in buffer_ and is not returned as a
      // line.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Every remaining line until the probe closes its output.
  std::vector<Json> remaining_lines() {
    // The loop ends on a timeout as well as at end of output, because next_line() answers nullopt
    // for both. Each line gets its own 30 seconds.
    std::vector<Json> lines;
    while (auto line = next_line()) lines.push_back(std::move(*line));
    return lines;
  }

  void close_stdin() {
    // End of input is what lets a probe started with --hold exit. Resetting to -1 makes a second
    // call, such as the destructor's, do nothing instead of closing a descriptor number that may
    // have been reused.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The exit status (waits at most 30 s; -1 when it did not end or ended by a signal).
  int wait() {
    // A child can be reaped just once, so the first result is kept and later calls answer from it.
    if (exit_status_) return *exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // WNOHANG with a 2 ms pause instead of a blocking wait lets the deadline apply.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      // A timeout leaves exit_status_ empty, so the destructor still knows it has to kill the
      // process.
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::usleep(2000);
    }
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *exit_status_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  // Output already read but not yet returned: possibly several lines, or the start of one.
  std::string buffer_;
  // Empty until wait() has reaped the process; the destructor takes empty to mean still to be
  // killed.
  std::optional<int> exit_status_;
};

// The result of a run without --hold. The lines are the message boxes shown, so a quiet,
// successful start has none.
struct ProbeRun {
  int exit_status;
  std::vector<Json> lines;
};

ProbeRun run_probe(const std::string& xdg, const std::string& executable = kProbe) {
  Probe probe(executable, xdg, false);
  // Output is read to its end before waiting, because a probe blocked on a full pipe would not
  // exit.
  auto lines = probe.remaining_lines();
  return {probe.wait(), std::move(lines)};
}

// Reads the format number SQLite keeps in the database header. The read-only open cannot create a
// missing file, and -1 stands for a file that could not be opened or read, so it differs from the
// 0 of a database that never had a version set.
int64_t user_version(const std::string& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return -1;
  sqlite3_stmt* stmt = nullptr;
  int64_t version = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int64(stmt, 0);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return version;
}

// Returns the names sorted, so they can be compared with a fixed list; a file that cannot be
// opened gives an empty one.
std::vector<std::string> table_names(const std::string& db_path) {
  sqlite3* db = nullptr;
  std::vector<std::string> names;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return names;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", -1, &stmt, nullptr);
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return names;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so a comparison
  // with 0700 also rules out the special bits.
  return st.st_mode & 07777;
}

// The file name ends in the UTC date, not the local one, so this reads the log of the current UTC
// day.
std::string todays_log(const std::string& data_dir) { return read_file(data_dir + "/logs/kelvoran.log." + utc_date_text()); }

TEST(Startup, AFreshArchiveGetsItsFoldersLockAndDatabase) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  // Held open so that the folders, the lock text and the database can be inspected while the
  // process is alive.
  Probe probe(kProbe, dir.sub("xdg"), true);
  // The ready line is printed after setup_archive has succeeded, so nothing below races with
  // start-up.
  auto ready = probe.next_line();
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["ready"], data_dir);

  for (const char* sub : {"", "/objects", "/objects/.tmp", "/thumbnails", "/diffs", "/metadata", "/logs"}) {
    EXPECT_TRUE(fs::is_directory(data_dir + sub)) << sub;
  }
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(read_file(data_dir + "/kelvoran.lock"), lock_file_text(probe.pid()));
  EXPECT_EQ(user_version(data_dir + "/kelvoran.db"), 7);
  EXPECT_FALSE(fs::exists(data_dir + "/backups")) << "a new archive needs no backup";

  probe.close_stdin();
  EXPECT_TRUE(probe.remaining_lines().empty()) << "no message box";
  EXPECT_EQ(probe.wait(), 0);
  const std::string log = todays_log(data_dir);
  EXPECT_NE(log.find("kelvoran_lib::logging: KELVORAN engine starting version=0.2.0 dir=" + data_dir + "/logs"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("opened temporal index"), std::string::npos);
}

TEST(Startup, ASecondInstanceSaysSoAndLeavesTheLockAlone) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  Probe first(kProbe, dir.sub("xdg"), true);
  ASSERT_TRUE(first.next_line());
  // Taken before the second instance runs; the comparison after it shows that the second one did
  // not write its own process id over the first's.
  const std::string lock_text = read_file(data_dir + "/kelvoran.lock");
  ASSERT_EQ(lock_text, lock_file_text(first.pid()));

  const ProbeRun second = run_probe(dir.sub("xdg"));
  // Being second is not a failure: the status is 0 and the box is an info box, while a start that
  // fails gives 1 and an error box.
  EXPECT_EQ(second.exit_status, 0);
  ASSERT_EQ(second.lines.size(), 1u);
  EXPECT_EQ(second.lines[0], Json({{"kind", "info"},
                                   {"title", "KELVORAN is already open"},
                                   {"text", already_open_message(data_dir)}}));
  EXPECT_EQ(read_file(data_dir + "/kelvoran.lock"), lock_text);

  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
}

TEST(Startup, ALockFileLeftByADeadProcessDoesNotBlock) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  // The old content is longer than the new. If the file were just overwritten from its start, a
  // tail of this text would remain and the equality below would fail.
  write_file(data_dir + "/kelvoran.lock", lock_file_text(999999) + "and some longer leftover text\n");
  Probe probe(kProbe, dir.sub("xdg"), true);
  auto ready = probe.next_line();
  // A refused start would also print a line, its message box, so the key has to be checked and not
  // merely that a line came.
  ASSERT_TRUE(ready && ready->contains("ready")) << (ready ? ready->dump() : "no output");
  EXPECT_EQ(read_file(data_dir + "/kelvoran.lock"), lock_file_text(probe.pid()));
  probe.close_stdin();
  EXPECT_EQ(probe.wait(), 0);
}

TEST(Startup, ADatabaseOfANewerFormatIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  fs::create_directories(data_dir);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(( data_dir + "/kelvoran.db").c_str(), &db), SQLITE_OK);
    // Format 8 is one above the 7 this build writes, the nearest version that must be refused. The
    // table is there to show afterwards whether the schema was touched.
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE future (x); INSERT INTO future VALUES (42); PRAGMA user_version = 8;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const ProbeRun run = run_probe(dir.sub("xdg"));
  EXPECT_EQ(run.exit_status, 1);
  const std::string cause =
      "invalid input: this archive was written by a newer version of KELVORAN (database format 8; this build "
      "understands 7). Install the newer version again to open it.";
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], Json({{"kind", "error"},
                                {"title", "KELVORAN could not start"},
                                {"text", startup_failure_message(cause, data_dir)}}));
  EXPECT_EQ(user_version(data_dir + "/kelvoran.db"), 8);
  // Having `future` as the sole table shows that the refusal came before any table of the archive
  // was created.
  EXPECT_EQ(table_names(data_dir + "/kelvoran.db"), std::vector<std::string>{"future"});
  const std::string log = todays_log(data_dir);
  EXPECT_NE(log.find("refusing a database written by a newer KELVORAN build db_version=8 supported=7"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("KELVORAN could not start"), std::string::npos);
}

TEST(Startup, AnExistingArchiveFolderBecomesPrivate) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  fs::create_directories(data_dir);
  // Set explicitly so the starting mode does not depend on the umask. The start has to tighten a
  // folder that exists, not just create new ones as 0700.
  ASSERT_EQ(::chmod(data_dir.c_str(), 0755), 0);
  const ProbeRun run = run_probe(dir.sub("xdg"));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(mode_of(data_dir), 0700u);
}

TEST(Startup, LeftoverStagingFilesAreRemovedAndFoldersStay) {
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  // The name without an extension shows that removal does not go by the .tmp ending. These three
  // files are the count=3 expected in the log; the folder is not counted.
  for (const char* name : {"a.tmp", "b.tmp", "c"}) write_file(data_dir + "/objects/.tmp/" + name, "leftover");
  fs::create_directories(data_dir + "/objects/.tmp/sub");
  write_file(data_dir + "/objects/.tmp/sub/inner", "stays");
  const ProbeRun run = run_probe(dir.sub("xdg"));
  EXPECT_EQ(run.exit_status, 0);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_dir + "/objects/.tmp")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(data_dir + "/objects/.tmp/sub/inner"));
  EXPECT_NE(todays_log(data_dir).find("cleared object staging left by a previous run count=3"), std::string::npos);
}

TEST(Startup, PortableModeKeepsTheArchiveBesideTheExecutable) {
  TempDir dir;
  const std::string app = dir.sub("app");
  fs::create_directories(app);
  // The marker is looked for beside the executable, so the probe is copied into a folder of its
  // own where a marker affects no other test.
  fs::copy_file(kProbe, app + "/kelvoran");
  write_file(app + "/kelvoran.portable", "");
  fs::create_directories(dir.sub("bin"));
  fs::create_symlink(app + "/kelvoran", dir.sub("bin/kelvoran"));

  // Started directly and through a link elsewhere: the marker is looked for beside the
  // resolved executable.
  for (const std::string& exe : {app + "/kelvoran", dir.sub("bin/kelvoran")}) {
    // The second round, through the link, opens the archive the first one made. The per-user
    // folder is offered both times and must not even be created.
    const ProbeRun run = run_probe(dir.sub("xdg"), exe);
    EXPECT_EQ(run.exit_status, 0) << exe;
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(user_version(app + "/KELVORAN Data/kelvoran.db"), 7) << exe;
    EXPECT_FALSE(fs::exists(dir.sub("xdg"))) << "the per-user folder is not used";
    EXPECT_FALSE(fs::exists(dir.sub("bin/KELVORAN Data")));
  }
}

TEST(Startup, AMarkerThatIsNotARegularFileIsIgnored) {
  TempDir dir;
  const std::string app = dir.sub("app");
  fs::create_directories(app + "/kelvoran.portable");  // a folder
  fs::copy_file(kProbe, app + "/kelvoran");
  EXPECT_EQ(run_probe(dir.sub("xdg"), app + "/kelvoran").exit_status, 0);
  EXPECT_FALSE(fs::exists(app + "/KELVORAN Data"));
  EXPECT_TRUE(fs::exists(dir.sub("xdg/com.kelvoran.desktop/kelvoran.db")));

  const std::string other = dir.sub("other");
  fs::create_directories(other);
  fs::copy_file(kProbe, other + "/kelvoran");
  // The link itself exists but its target does not, so a check that merely looked for a directory
  // entry of this name would wrongly turn portable mode on.
  fs::create_symlink(other + "/missing", other + "/kelvoran.portable");  // a broken link
  // A different per-user folder keeps this start independent of the archive made in the first
  // half.
  EXPECT_EQ(run_probe(dir.sub("xdg2"), other + "/kelvoran").exit_status, 0);
  EXPECT_FALSE(fs::exists(other + "/KELVORAN Data"));
}

// Runs statements on a database file outside the product, as another program would.
void run_sql(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  // ASSERT returns from this helper alone, so the calling test carries on after a failure to open.
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// A started and closed archive, its database folded into one file (no write-ahead log).
std::string made_archive(TempDir& dir) {
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  EXPECT_EQ(run_probe(dir.sub("xdg")).exit_status, 0);
  // Leaving WAL mode writes the log back and deletes it, so tests can edit the single file byte by
  // byte. The mode is stored in the file, so the next start finds a rollback-journal database.
  run_sql(data_dir + "/kelvoran.db", "PRAGMA journal_mode = DELETE");
  return data_dir;
}

TEST(Startup, AnEmptyOrMissingDatabaseBesideStoredObjectsIsRefusedAndBothStayAsTheyWere) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "zero length");
    TempDir dir;
    const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
    // A two-character folder and a 62-character name, 64 characters together, make this a stored
    // object to the start-up check.
    const std::string object = data_dir + "/objects/ab/" + std::string(62, 'c');
    write_file(object, "a recorded version");
    // SQLite treats a zero-length file as a new database, so without a refusal the start would
    // build an empty archive beside objects it has no record of.
    if (!missing) write_file(data_dir + "/kelvoran.db", "");

    const ProbeRun run = run_probe(dir.sub("xdg"));
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    EXPECT_EQ(run.lines[0]["title"], "KELVORAN could not start");
    const std::string text = run.lines[0]["text"];
    EXPECT_NE(text.find(missing ? "kelvoran.db is missing, but its object store still holds recorded versions"
                                : "kelvoran.db is empty, but its object store still holds recorded versions"),
              std::string::npos)
        << text;
    // The missing file must not be created and the empty one must not be removed.
    EXPECT_EQ(fs::exists(data_dir + "/kelvoran.db"), !missing);
    if (!missing) {
      EXPECT_EQ(fs::file_size(data_dir + "/kelvoran.db"), 0u);
    }
    EXPECT_FALSE(fs::exists(data_dir + "/kelvoran.db-wal"));
    EXPECT_EQ(read_file(object), "a recorded version");
  }
  // An empty database beside an empty store is a new archive.
  TempDir dir;
  const std::string data_dir = dir.sub("xdg/com.kelvoran.desktop");
  write_file(data_dir + "/kelvoran.db", "");
  // The object store is not empty on disk here, but what lies in .tmp does not count as a recorded
  // version, so the start goes ahead and builds the database.
  fs::create_directories(data_dir + "/objects/.tmp");
  write_file(data_dir + "/objects/.tmp/leftover", "staging is not the store");
  EXPECT_EQ(run_probe(dir.sub("xdg")).exit_status, 0);
  EXPECT_EQ(user_version(data_dir + "/kelvoran.db"), 7);
}

TEST(Startup, DamagedDatabasePagesStopTheStartWithTheDatabasesOwnErrorAndNothingIsWritten) {
  // In WAL the pages are checked while start-up already reads the newest project's history; with
  // a rollback journal they are checked on the open, before its switch to WAL.
  for (const bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "WAL, a project's history read meanwhile" : "rollback journal");
    TempDir dir;
    const std::string data_dir = made_archive(dir);
    const std::string db_path = data_dir + "/kelvoran.db";
    if (wal) {
      // The new row gives start-up a project whose history it reads while the pages are being
      // checked.
      run_sql(db_path, "PRAGMA journal_mode = WAL; INSERT INTO projects (id, name, root_path, created_at, updated_at)"
                       " VALUES ('prj_damaged', 'damaged', '/nowhere', 1, 1);");
    }
    // 2000 rows of 200 digits are about 400,000 bytes, near 98 pages of 4096, which is well past
    // the 40 pages required below.
    run_sql(db_path, "CREATE TABLE bulk (x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                     " INSERT INTO bulk SELECT printf('%0200d', i) FROM n;");
    ASSERT_FALSE(fs::exists(db_path + "-wal"));  // folded back when the last connection closed
    std::string bytes = read_file(db_path);
    ASSERT_GT(bytes.size(), 40u * 4096);
    // With 4096-byte pages this overwrites five, the 31st to the 35th. The header on the first
    // page stays whole, so the file still opens as a database and the damage shows up when the
    // pages are read.
    for (size_t i = 30 * 4096; i < 35 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
    write_file(db_path, bytes);

    const ProbeRun run = run_probe(dir.sub("xdg"));
    EXPECT_EQ(run.exit_status, 1);
    ASSERT_EQ(run.lines.size(), 1u);
    const std::string text = run.lines[0]["text"];
    EXPECT_NE(text.find("database error: database disk image is malformed"), std::string::npos) << text;
    EXPECT_EQ(read_file(db_path), bytes);
    // Opening a WAL database may create an empty log, which is allowed; a log with content would
    // mean something had been written.
    EXPECT_TRUE(!fs::exists(db_path + "-wal") || fs::file_size(db_path + "-wal") == 0);
    EXPECT_FALSE(fs::exists(data_dir + "/backups"));
  }
}

TEST(Startup, ADatabaseHeldBrieflyByAnotherProgramIsWaitedFor) {
  TempDir dir;
  const std::string db_path = made_archive(dir) + "/kelvoran.db";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &other), SQLITE_OK);
  // made_archive left the file in rollback-journal mode, where an exclusive transaction shuts out
  // readers too. In WAL mode the probe could still read and would have less to wait for.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Probe probe(kProbe, dir.sub("xdg"), true);
  // The other program's hold: well past the probe's arrival, well within the busy timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  const auto ready = probe.next_line();
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->contains("ready")) << ready->dump();
  probe.close_stdin();
  EXPECT_EQ(probe.wait(), 0);
}

TEST(FullDisk, AStartThatFailsOnAFullDiskSaysSo) {
  const std::string io = EngineError{ErrorKind::Database, "disk I/O error", ""}.display();
  // The explanation is put in front and the original error is kept in the parentheses, so the
  // cause is not lost.
  const std::string full_text =
      "i/o error: the disk that holds the archive is full. Free some space on it, then start KELVORAN again (";
  // A generic I/O error counts as a full disk just when the free space is known and below
  // kFullDiskBytes; exactly that amount is enough, and an unknown amount leaves the error as it
  // was. SQLite's own full message and ENOSPC decide by themselves, the latter even with 2^40
  // bytes reported free.
  const struct {
    EngineError error;
    std::optional<uint64_t> available;
    std::string shown;
  } cases[] = {
      {{ErrorKind::Database, "disk I/O error", ""}, 0, full_text + io + ")"},
      {{ErrorKind::Database, "disk I/O error", ""}, kFullDiskBytes - 1, full_text + io + ")"},
      {{ErrorKind::Database, "disk I/O error", ""}, kFullDiskBytes, io},
      {{ErrorKind::Database, "disk I/O error", ""}, std::nullopt, io},
      {{ErrorKind::Database, "database or disk is full", ""}, std::nullopt,
       full_text + "database error: database or disk is full)"},
      {io_error_at("/a/kelvoran.lock", ENOSPC), uint64_t{1} << 40,
       full_text + io_error_at("/a/kelvoran.lock", ENOSPC).display() + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(explain_full_disk(c.error, c.available).display(), c.shown);
}

// The real thing on a small memory-backed file system filled to the last byte.
TEST(FullDisk, ARealFullDiskIsNamedInTheFailureBox) {
  TempDir dir;
  const std::string xdg = dir.sub("xdg");
  fs::create_directories(xdg);
  // Mounting needs privileges that an ordinary test run may lack, so the test is skipped there
  // instead of failing.
  if (::mount("tmpfs", xdg.c_str(), "tmpfs", 0, "size=4m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  const std::string data_dir = xdg + "/com.kelvoran.desktop";
  // The archive is created while there is room, so the second start fails on an existing archive.
  EXPECT_EQ(run_probe(xdg).exit_status, 0);
  {
    const int fd = ::open((xdg + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Large blocks fill the disk quickly until a write fails; single bytes then use up whatever a
    // partial write left.
    const std::string block(65536, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  // The unmount follows directly, before any assertion can leave the test, so the file system does
  // not stay mounted over the temporary folder.
  const ProbeRun run = run_probe(xdg);
  ::umount2(xdg.c_str(), MNT_DETACH);
  EXPECT_EQ(run.exit_status, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string text = run.lines[0]["text"];
  EXPECT_NE(text.find("the disk that holds the archive is full"), std::string::npos) << text;
}

}  // namespace
}  // namespace kelvoran
