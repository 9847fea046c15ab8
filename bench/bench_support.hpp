#pragma once
// Small helpers every benchmark program shares.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvoran::bench {

// The middle of the samples (the upper one of an even count); 0 with none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// $TMPDIR, or /tmp.
inline std::string scratch_base() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// "<scratch base>/kelvoran-bench-<name>-<pid>": one program's scratch folder (not made here).
inline std::string scratch_folder_named(std::string_view name) {
  return scratch_base() + "/kelvoran-bench-" + std::string(name) + "-" + std::to_string(::getpid());
}

// Pseudo-random bytes (xorshift), so no layer can shortcut zeros; `state` carries on between calls.
inline void xorshift_fill(std::string& bytes, uint64_t& state) {
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(bytes.data() + i, &state, 8);
  }
}

// Writes the file whole or ends the program: a benchmark has no use for a half-made fixture.
inline void write_whole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
inline std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size()));
  }
  return 0;
}

// Runs `work` in a forked child, so that its peak resident size is its own, and gives the number
// it answered; -1 when the child ended without answering.
template <class Work>
double in_child(Work work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const double answer = work();
    if (::write(pipe_fds[1], &answer, sizeof answer) != sizeof answer) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  double answer = -1;
  if (::read(pipe_fds[0], &answer, sizeof answer) != sizeof answer) answer = -1;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return answer;
}

}  // namespace kelvoran::bench
