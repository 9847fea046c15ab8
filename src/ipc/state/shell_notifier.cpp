/*
 * Serialises each JSON payload and emits it to the page as a named shell event. A failed send
 * becomes one error line in the log, so the caller gets no result and cannot tell that an event
 * was lost.
 */
#include "ipc/state/shell_notifier.hpp"

#include "logging/logger.hpp"

namespace kelvoran {

namespace {
void deliver(ShellPort& shell, std::string_view event, const Json& payload, LogMessage failure_message) {
  auto sent = shell.emit_event(event, dump_json(payload));
  if (!sent) log_error("kelvoran_lib::ipc::state", failure_message, {{"error", sent.error().display()}});
}
}  // namespace

void ShellNotifier::emit_activity(const Json& batch) {
  deliver(*shell_, "kelvoran://activity", batch, "could not deliver activity to the interface");
}

void ShellNotifier::emit_watch_status(const Json& status) {
  deliver(*shell_, "kelvoran://watch-status", status, "could not deliver watcher status to the interface");
}

}  // namespace kelvoran
