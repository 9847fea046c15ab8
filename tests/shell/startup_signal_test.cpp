// The shipped program under Xvfb: its start-up boxes ("KELVORAN is already open", "KELVORAN
// could not start") end with the process when it is sent SIGTERM or SIGINT, as `timeout` does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

// Whether a window with this title is mapped on the display now.
bool window_shown(const std::string& title) {
  return command_output("xwininfo -root -tree 2>/dev/null").find("\"" + title + "\"") != std::string::npos;
}

pid_t start_program(const std::string& data_home) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::execl(KELVORAN_EXECUTABLE, KELVORAN_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The child's exit status, or -1 when it had not ended by the deadline (it is then killed).
int wait_for_exit(pid_t pid, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// Starts the program, waits for the box, sends the signal; the program's exit status.
int status_after_signal(const std::string& data_home, const std::string& box, int signal) {
  const pid_t pid = start_program(data_home);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!window_shown(box) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(window_shown(box)) << box;
  ::kill(pid, signal);
  return wait_for_exit(pid, 15s);
}

TEST(StartupSignals, TheAlreadyOpenBoxEndsWithStatusZero) {
  testing::TempDir data;
  const std::string archive = data.sub("com.kelvoran.desktop");
  std::filesystem::create_directories(archive);
  const int lock = ::open((archive + "/kelvoran.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);  // this process is "the first instance"
  EXPECT_EQ(status_after_signal(data.path(), "KELVORAN is already open", SIGTERM), 0);
  ::close(lock);
}

TEST(StartupSignals, TheStartupFailureBoxEndsWithTheFailure) {
  testing::TempDir data;
  const std::string archive = data.sub("com.kelvoran.desktop");
  // A folder where the database file belongs: the archive cannot be opened.
  std::filesystem::create_directories(archive + "/kelvoran.db");
  EXPECT_EQ(status_after_signal(data.path(), "KELVORAN could not start", SIGINT), 1);
}

}  // namespace
}  // namespace kelvoran
