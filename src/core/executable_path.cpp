/*
 * Locates files shipped beside the program by reading the kernel's link to the executable and
 * swapping its last component for another name.
 */
#include "core/executable_path.hpp"

#include <unistd.h>

#include <climits>

namespace kelvoran {

std::optional<std::string> running_executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  // readlink adds no terminating NUL, so the length comes from its result.
  return std::string(buffer, static_cast<size_t>(n));
}

std::string beside_running_executable(std::string_view name) {
  const auto executable = running_executable_path();
  const auto slash = executable ? executable->find_last_of('/') : std::string::npos;
  if (slash == std::string::npos) return std::string(name);
  return executable->substr(0, slash + 1) + std::string(name);
}

}  // namespace kelvoran
