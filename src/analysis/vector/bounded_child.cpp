#include "analysis/vector/bounded_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <optional>
#include <thread>

#include "core/unique_fd.hpp"

extern char** environ;

namespace kelvoran {
namespace {

using Clock = std::chrono::steady_clock;

// The spawn's file actions and attributes, released however the spawn ends.
class SpawnSetup {
 public:
  SpawnSetup(int stdin_fd, int stdout_fd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The archive lock, the database and the window's sockets stay with this process.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    posix_spawnattr_init(&attributes_);
    // A worker thread may block signals and the window may ignore some: the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

// Reads until end of file, the deadline or the bound; the End says which came first.
ChildRun::End read_output(int fd, Clock::time_point deadline, std::size_t max_output, std::string& output) {
  char buffer[65536];
  for (;;) {
    pollfd watched{fd, POLLIN, 0};
    const int timeout = milliseconds_until(deadline);
    if (timeout == 0) return ChildRun::End::timed_out;
    const int ready = ::poll(&watched, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ChildRun::End::timed_out;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return ChildRun::End::exited;  // end of file (a read error ends the reading too)
    if (output.size() + static_cast<std::size_t>(n) > max_output) return ChildRun::End::output_overflow;
    output.append(buffer, static_cast<std::size_t>(n));
  }
}

// The child closed its output, so it is ending: reaped as soon as it has, at most until the
// deadline. Nothing, when it is still running then.
std::optional<int> reap_by(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // not ours to wait for any more
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<ChildRun> run_bounded_child(const std::string& program, const std::vector<std::string>& arguments,
                                   int stdin_fd, const ChildLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(io_error(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  const auto deadline = Clock::now() + limits.wall_time;
  pid_t pid = 0;
  {
    const SpawnSetup setup(stdin_fd, write_end.get());
    const int spawned = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
    if (spawned != 0) return fail(io_error_at(program, spawned));
  }
  write_end.reset();  // the child's copy is the only writer left, so its exit ends the reading

  ChildRun run;
  run.end = read_output(read_end.get(), deadline, limits.max_output, run.output);
  if (run.end == ChildRun::End::exited) {
    if (const auto status = reap_by(pid, deadline)) {
      run.end = WIFSIGNALED(*status) ? ChildRun::End::signalled : ChildRun::End::exited;
      run.code = WIFSIGNALED(*status) ? WTERMSIG(*status) : WEXITSTATUS(*status);
      return run;
    }
    run.end = ChildRun::End::timed_out;
  }
  kill_and_reap(pid);
  run.output.clear();
  return run;
}

}  // namespace kelvoran
