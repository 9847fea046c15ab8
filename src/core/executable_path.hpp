#pragma once
// Where the running program is, for the files that ship beside it.
#include <optional>
#include <string>
#include <string_view>

namespace kelvoran {

// The path of the running executable as the kernel reports it (/proc/self/exe).
std::optional<std::string> running_executable_path();

// The folder of the running executable followed by "/" and the name; just the name when the
// executable cannot be found.
std::string beside_running_executable(std::string_view name);

}  // namespace kelvoran
