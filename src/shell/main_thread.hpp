#pragma once
// The GTK main thread owns every GTK, WebKit and JSC object. Other threads hand it closures.
#include <functional>

namespace kelvoran::shell {

// Records the calling thread as the GTK main thread (once, from run()).
void set_gtk_main_thread();
bool on_gtk_main_thread();

// Queues the closure to run on the main loop. Always queues, even on the main thread, and is
// safe before the loop runs (g_main_context_invoke would run it inline on the caller's thread
// there). Closures still queued when the loop ends never run.
void post_to_main(std::function<void()> closure);

}  // namespace kelvoran::shell
