#pragma once
// Our own record of thread names. The kernel keeps only 15 bytes of a name; logs and the
// fatal-error record need the whole one ("kelvoran-watch-" plus 12 characters is 27).
#include <string>

namespace kelvoran {

// Names the calling thread: the full name here, a truncated copy for the operating system.
void set_current_thread_name(const std::string& name);

// The calling thread's name: its own, "main" for the process's main thread, else "unnamed".
std::string current_thread_name();

// Marks the calling thread as the process's main thread (called once from run()).
void mark_main_thread();

}  // namespace kelvoran
