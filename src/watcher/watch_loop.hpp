#pragma once
// The body of one watcher thread: turns the bursty event stream of one project into well-timed
// recordings. A path is recorded once it has stopped changing, a removal is believed only after
// the path stayed gone for a while, the two halves of a rename become one move, and a vanished
// tracked file waits as a departure (so a move the notifier did not pair is still found by
// content) before it is written as a deletion. Starts with a reconciliation scan, rescans when
// the notifier lost events, and keeps the project's WatchStatus current.
#include <memory>
#include <string>

#include "watcher/debouncer.hpp"
#include "watcher/file_change_event.hpp"
#include "watcher/file_change_notifier.hpp"
#include "watcher/rename_pairing.hpp"
#include "watcher/watcher_context.hpp"

namespace kelvoran {

// The loop's own state: created when the thread starts, dropped when it ends, never persisted.
struct WatchLoopState {
  explicit WatchLoopState(const EngineSettings& settings)
      : debouncer(settings.stability_window, settings.delete_settle), pairing(settings.delete_settle) {}
  Debouncer debouncer;
  RenamePairing pairing;
  bool need_rescan = false;
};

// Runs the loop until the stop flag is set or the channel closes.
void run_watch_loop(const WatcherContext& context, NotifierReceiver& receiver);

// Runs the loop, then drops the notifier (which stops it) and the channel.
void watcher_thread_main(WatcherContext context, std::unique_ptr<FileChangeNotifier> notifier,
                         NotifierReceiver receiver);

// Handles one item of the channel.
void dispatch_fs_event(const WatcherContext& context, const NotifierItem& item, WatchLoopState& state);

// A rename from one key to another (either may be ignored, either may be a folder).
void handle_rename(const WatcherContext& context, const std::string& from, const std::string& to,
                   WatchLoopState& state);

// A key stayed gone: its tracked file, or every tracked file below it, becomes a departure.
Status handle_removal(Recorder& recorder, const WatcherContext& context, const std::string& key);

}  // namespace kelvoran
