/*
 * Holds each thread's full name in thread-local storage, so names need no lock.
 */
#include "core/thread_name.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvoran {
namespace {
thread_local std::string t_thread_name;
}

void set_current_thread_name(const std::string& name) {
  t_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  // The main thread's kernel id equals the process id, so it is recognised without being marked.
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  return "unnamed";
}

void mark_main_thread() {
  if (t_thread_name.empty()) t_thread_name = "main";
}

}  // namespace kelvoran
