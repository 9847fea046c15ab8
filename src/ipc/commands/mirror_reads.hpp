#pragma once
// Commands that read a project's full history mirror. While the mirror is held in full, the
// read runs at once on the command thread. Before it is, the mirror is loaded apart from the
// database lock and the read runs after; while a load started in the background is under way
// (the first load of a large project takes seconds: start-up starts one, and so does a timeline
// read of a project not yet mirrored), that wait and the read are handed aside to a worker, so
// the command thread goes on with the calls queued behind.
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "ipc/commands/command_outcome.hpp"
#include "ipc/state/app_state.hpp"
#include "replay/history_cache.hpp"

namespace kelvoran::commands {

// `read(lock, mirror)` gives the command's outcome from the project's full mirror, brought up to
// date on that lock hold. The state must hold a history mirror.
// `meanwhile()`, when given, answers instead of waiting for a background load under way.
template <class Read, class Meanwhile = std::nullptr_t>
CommandOutcome with_full_mirror(const AppStateHandle& state, const std::string& project_id, Read read,
                                Meanwhile meanwhile = nullptr) {
  {
    auto lock = lock_database(*state->database);
    KV_ASSIGN(mirror, state->history->ready(lock, project_id));
    if (mirror) return read(lock, *mirror);
  }
  auto load_then_read = [state, project_id, read = std::move(read)]() -> CommandOutcome {
    // A failed load apart from the lock only means the mirror is loaded under it.
    (void)state->history->warm(project_id);
    auto lock = lock_database(*state->database);
    KV_ASSIGN(mirror, state->history->detailed(lock, project_id));
    return read(lock, *mirror);
  };
  if (!state->history->loading_in_background()) return load_then_read();
  if constexpr (std::is_null_pointer_v<Meanwhile>) {
    return CommandValue::aside(std::move(load_then_read));
  } else {
    return CommandValue::aside([meanwhile = std::move(meanwhile), load_then_read = std::move(load_then_read)]() {
      CommandOutcome answered = meanwhile();
      return answered ? std::move(answered) : load_then_read();
    });
  }
}

}  // namespace kelvoran::commands
