// A helper program under its limits: real programs (/bin/sh, /bin/cat, ...) in real processes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "analysis/vector/bounded_child.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

// Ten seconds and 1 << 20 = 1,048,576 of output, so neither limit decides a test that is about
// something else.
constexpr ChildLimits kRoomy{10s, 1 << 20};

class BoundedChildTest : public ::testing::Test {
 protected:
  // A file to give as standard input.
  int input(const std::string& bytes) {
    testing::write_file(dir_.sub("input"), bytes);
    // Opening again after the write puts the offset at 0, so the child reads the content from its
    // start.
    fd_ = ::open(dir_.sub("input").c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }
  Result<ChildRun> shell(const std::string& script, const ChildLimits& limits = kRoomy) {
    // The empty file gives a script that reads standard input an immediate end of file.
    return run_bounded_child("/bin/sh", {"-c", script}, input(""), limits);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  testing::TempDir dir_;
  int fd_ = -1;
};

TEST_F(BoundedChildTest, ReadsTheFileGivenAndAnswersItsOutput) {
  auto run = run_bounded_child("/bin/cat", {}, input("the drawing's bytes"), kRoomy);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->end, ChildRun::End::exited);
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->output, "the drawing's bytes");
}

TEST_F(BoundedChildTest, TellsHowTheChildEnded) {
  struct Case {
    std::string script;
    ChildRun::End end;
    int code;
  };
  const Case cases[] = {
      {"echo -n partial; exit 7", ChildRun::End::exited, 7},
      {"kill -SEGV $$", ChildRun::End::signalled, SIGSEGV},
      // Its output closed, still running: the wall time still holds.
      {"exec >&-; sleep 30", ChildRun::End::timed_out, 0},
      {"sleep 30", ChildRun::End::timed_out, 0},
  };
  for (const Case& c : cases) {
    // 300 ms is far below the 30 s sleeps, so the last two scripts can only end by the wall time.
    auto run = shell(c.script, {300ms, 1 << 20});
    ASSERT_TRUE(run) << c.script << ": " << run.error().display();
    EXPECT_EQ(run->end, c.end) << c.script;
    // For an exit, code is the exit status; for a signal, it is the signal number. A timed-out run
    // is not compared.
    if (c.end != ChildRun::End::timed_out) {
      EXPECT_EQ(run->code, c.code) << c.script;
    }
    EXPECT_EQ(run->output, c.end == ChildRun::End::exited ? "partial" : "") << c.script;
  }
}

TEST_F(BoundedChildTest, StopsReadingAtTheBound) {
  // yes never stops writing, so 4096 is reached long before ten seconds. What was read up to then
  // is dropped, not returned cut short.
  auto run = run_bounded_child("/usr/bin/yes", {}, input(""), {10s, 4096});
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->end, ChildRun::End::output_overflow);
  EXPECT_TRUE(run->output.empty());
}

TEST_F(BoundedChildTest, HoldsNoneOfOurDescriptors) {
  // An inheritable descriptor, as a library that forgets O_CLOEXEC leaves one.
  const int leaked = ::open(dir_.path().c_str(), O_RDONLY);
  // dup2 leaves close-on-exec off on the new descriptor, and the fixed number 50 lets the script
  // look for exactly this one.
  ASSERT_EQ(::dup2(leaked, 50), 50);
  ::close(leaked);
  // $$ is the shell's own process id, so the script looks into the child's descriptor table.
  auto run = shell("if [ -e /proc/$$/fd/50 ]; then echo held; else echo free; fi");
  ::close(50);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->output, "free\n");
}

TEST_F(BoundedChildTest, StartsWithNoSignalBlocked) {
  // Worker threads may block signals; a child that inherited the mask would outlive its kill.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &before), 0);
  // If SIGTERM were still blocked in the shell, the kill would stay pending, the sleep would run
  // into the 3 s limit and the end would be timed_out.
  auto run = shell("kill -TERM $$; sleep 5", {3s, 1 << 20});
  // Restored before the assertions, so a failing one cannot leave SIGTERM blocked for later tests.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(run) << run.error().display();
  EXPECT_EQ(run->end, ChildRun::End::signalled);
  EXPECT_EQ(run->code, SIGTERM);
}

TEST_F(BoundedChildTest, AProgramThatIsNotThereIsAnError) {
  auto run = run_bounded_child(dir_.sub("no-such-renderer"), {}, input(""), kRoomy);
  // A program that cannot be started is an error of the call, not a ChildRun with a non-zero code.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code(), ErrorCode::IO);
  EXPECT_NE(run.error().display().find("no-such-renderer"), std::string::npos) << run.error().display();
}

}  // namespace
}  // namespace kelvoran
