// The panic record: its text, its rotation at 262,144 bytes, and a real panic in a child process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/fatal.hpp"
#include "core/thread_name.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Time, thread and location are all arguments, so the whole text can be compared. The version is
// spelled out here and again in the child-process test, so both must follow when it changes. The
// closing blank line separates one record from the next.
TEST(PanicRecord, Text) {
  EXPECT_EQ(fatal_record_text(1797292800123, "kelvoran-watch-prj_0123abcd", "src/watcher/loop.cpp:42:7", "boom"),
            "=== KELVORAN panic at 1797292800123 ms since 1970 (UTC), version 0.2.0\n"
            "thread: kelvoran-watch-prj_0123abcd\n"
            "location: src/watcher/loop.cpp:42:7\n"
            "message: boom\n\n");
  EXPECT_EQ(fatal_record_text(-5, "main", "unknown", "(a panic without a message)"),
            "=== KELVORAN panic at -5 ms since 1970 (UTC), version 0.2.0\nthread: main\nlocation: unknown\n"
            "message: (a panic without a message)\n\n");
}

TEST(PanicRecord, AppendsAndRotatesAbove262144Bytes) {
  TempDir dir;
  const std::string logs = dir.sub("logs/deeper");  // missing folders are made
  write_fatal_record(logs, 1, "t", "f:1:1", "first");
  write_fatal_record(logs, 2, "t", "f:1:1", "second");
  EXPECT_EQ(read_file(logs + "/panic.log"),
            fatal_record_text(1, "t", "f:1:1", "first") + fatal_record_text(2, "t", "f:1:1", "second"));

  // Exactly 262,144 bytes: appended to.
  write_file(logs + "/panic.log", std::string(262144, 'x'));
  // The size is judged before the write, so a file at the limit still takes a whole record and
  // ends up larger than 262,144 bytes.
  write_fatal_record(logs, 3, "t", "f:1:1", "third");
  EXPECT_EQ(fs::file_size(logs + "/panic.log"), 262144 + fatal_record_text(3, "t", "f:1:1", "third").size());
  EXPECT_FALSE(fs::exists(logs + "/panic.log.1"));

  // One byte more: moved aside (replacing an older ".1") and a new file begins.
  write_file(logs + "/panic.log.1", "older");
  write_file(logs + "/panic.log", std::string(262145, 'y'));
  write_fatal_record(logs, 4, "t", "f:1:1", "fourth");
  EXPECT_EQ(read_file(logs + "/panic.log"), fatal_record_text(4, "t", "f:1:1", "fourth"));
  // The moved file must hold the 'y' bytes and not "older": one earlier file is kept, and each
  // rotation overwrites it.
  EXPECT_EQ(read_file(logs + "/panic.log.1"), std::string(262145, 'y'));
}

// Runs `body` in a child process and returns how it ended and what it wrote to standard error.
struct ChildEnd {
  // True only for an end by SIGABRT. A body that returns, or a death by another signal, gives
  // false.
  bool aborted;
  std::string stderr_text;
};

// Forking keeps the installed handlers and the abort out of the test process. The child's standard
// error goes into a pipe that the parent reads to its end.
ChildEnd run_child(const std::function<void()>& body) {
  int err[2];
  if (::pipe(err) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    // Should body return, the _exit below ends the child at once, without running exit handlers or
    // flushing buffers copied from the test process.
    body();
    ::_exit(0);
  }
  ::close(err[1]);
  // The parent has just closed its own write end: read reports end of file only when no write end
  // is left open, so the loop would otherwise never finish.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(err[0]);
  // Waiting comes after reading. A child that filled the pipe would block in its write while the
  // parent blocked in waitpid.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WTERMSIG has a meaning only when WIFSIGNALED holds, hence the order.
  return {WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, text};
}

TEST(PanicRecord, APanicOnANamedThreadIsRecordedAndThenReported) {
  TempDir dir;
  const std::string logs = dir.sub("logs");
  const ChildEnd end = run_child([&] {
    // The folder's path was made before the fork, so the parent can read the record after the
    // child is gone.
    install_fatal_record(logs);
    std::thread([] {
      set_current_thread_name("kelvoran-watch-prj_0123abcd");
      fatal("the debouncer lost track of 3 paths");
    }).join();
  });
  EXPECT_TRUE(end.aborted);
  EXPECT_NE(end.stderr_text.find("thread 'kelvoran-watch-prj_0123abcd' panicked at"), std::string::npos)
      << end.stderr_text;
  const std::string record = read_file(logs + "/panic.log");
  // "=== KELVORAN panic at {ms} ms ...\nthread: ...\nlocation: {file}:{line}:{column}\nmessage: ...\n\n"
  const std::string head = "=== KELVORAN panic at ";
  // Asserted, not just expected, because the offsets below are counted from this prefix.
  ASSERT_TRUE(record.starts_with(head)) << record;
  const size_t ms_end = record.find(" ms since 1970 (UTC), version 0.2.0\nthread: kelvoran-watch-prj_0123abcd\n");
  ASSERT_NE(ms_end, std::string::npos) << record;
  // Between the prefix and " ms since" stands the time, which varies per run, so only its digits
  // are checked.
  EXPECT_TRUE(std::all_of(record.begin() + head.size(), record.begin() + ms_end, [](char c) { return c >= '0' && c <= '9'; }));
  const size_t location = record.find("\nlocation: ");
  const size_t message = record.find("\nmessage: the debouncer lost track of 3 paths\n\n");
  ASSERT_NE(location, std::string::npos);
  ASSERT_NE(message, std::string::npos);
  // 47 is the length of the searched message text with its line breaks, so the record ends right
  // there and nothing was appended after it.
  EXPECT_TRUE(record.ends_with("\n\n") && message + 47 == record.size()) << record;
  // 11 is the length of "\nlocation: ", which leaves the bare location value.
  const std::string where = record.substr(location + 11, message - location - 11);
  EXPECT_NE(where.find("panic_record_test.cpp:"), std::string::npos) << where;
  // Two colons make file:line:column, provided the path itself contains none.
  EXPECT_EQ(std::count(where.begin(), where.end(), ':'), 2) << where;
}

// An exception that leaves a thread's function calls std::terminate. Unlike a call of fatal, it
// brings no source position, so the record says "unknown" and takes its message from the
// exception.
TEST(PanicRecord, AnUncaughtExceptionIsRecordedThenHandedToThePreviousHandler) {
  TempDir dir;
  const std::string logs = dir.sub("logs");
  const ChildEnd end = run_child([&] {
    install_fatal_record(logs);
    std::thread([] {
      set_current_thread_name("kelvoran-async-3");
      throw std::runtime_error("nobody caught this");
    }).join();
  });
  EXPECT_TRUE(end.aborted);
  const std::string record = read_file(logs + "/panic.log");
  EXPECT_NE(record.find("\nthread: kelvoran-async-3\nlocation: unknown\nmessage: nobody caught this\n\n"), std::string::npos)
      << record;
  // The previous terminate handler still reports the exception in its usual words.
  EXPECT_NE(end.stderr_text.find("nobody caught this"), std::string::npos) << end.stderr_text;
  // This is the wording of the GNU C++ runtime's default handler, so the check ties the test to
  // that runtime.
  EXPECT_NE(end.stderr_text.find("terminate called after throwing"), std::string::npos) << end.stderr_text;
}

}  // namespace
}  // namespace kelvoran
