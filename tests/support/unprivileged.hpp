#pragma once
// Permissions do not hold for root (as CI runs), so a permission fault is made in a child that
// drops to uid/gid 65534 and reports through its exit status (and whatever files it writes).
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kelvoran::testing {

// Runs `body` in a child as uid/gid 65534 (or as ourselves when not root); true when it
// returned true.
inline bool run_unprivileged(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kelvoran::testing
