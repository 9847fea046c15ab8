/*
 * Remembers which thread is the main one and queues heap-allocated closures on GLib's default main
 * context.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace kelvoran::shell {
namespace {

// Matches no running thread until it is set, so on_gtk_main_thread answers false before then.
std::atomic<std::thread::id> main_thread_id{};

gboolean run_closure(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_closure(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void set_gtk_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_gtk_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> closure) {
  // Default priority puts closures level with ordinary events instead of behind them, as idle
  // priority would. GLib calls delete_closure when the source is removed.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new std::function<void()>(std::move(closure)), delete_closure);
}

}  // namespace kelvoran::shell
