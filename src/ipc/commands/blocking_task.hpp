#pragma once
// Handing a command's long computation to the blocking pool and waiting for it. A task that
// does not complete (it threw) answers Internal "{failure_prefix}: {reason}" instead.
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/engine_error.hpp"
#include "ipc/commands/command_runtime.hpp"

namespace kelvoran::commands {

template <class F>
std::invoke_result_t<F> run_blocking_task(CommandRuntime& runtime, std::string_view failure_prefix, F work) {
  try {
    return runtime.run_blocking_and_wait(std::move(work));
  } catch (const std::exception& e) {
    return fail(internal_error(std::string(failure_prefix) + ": " + e.what()));
  }
}

}  // namespace kelvoran::commands
