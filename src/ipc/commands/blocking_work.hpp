#pragma once
// Handing an asynchronous command's long work (hashing, walking the store) to the blocking pool
// and waiting for it there.
#include <exception>
#include <string>

#include "core/engine_error.hpp"
#include "ipc/commands/command_runtime.hpp"
#include "ipc/state/app_state.hpp"

namespace kelvoran::commands {

// Runs `work` (returning Result<T>) on the blocking pool; a task the pool drops answers
// INTERNAL with `what` followed by the reason.
template <class T, class F>
Result<T> on_blocking_pool(const AppStateHandle& state, const char* what, F work) {
  try {
    return state->runtime->run_blocking_and_wait(std::move(work));
  } catch (const std::exception& e) {
    return fail(internal_error(std::string(what) + e.what()));
  }
}

}  // namespace kelvoran::commands
