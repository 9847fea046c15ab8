#pragma once
// Recursive file-change notification for one folder tree over inotify. One reader thread reads
// the kernel's records and hands FsEvents (or NotifierErrors) to a channel; dropping the
// notifier wakes that thread at once, joins it and closes the channel.
#include <memory>
#include <string>
#include <thread>

#include "core/engine_error.hpp"
#include "watcher/file_change_event.hpp"
#include "watcher/inotify_watch_tree.hpp"

namespace kelvoran {

class FileChangeNotifier {
 public:
  // Opens the inotify instance. Running out of instances is a WATCHER error naming the limit.
  static Result<std::unique_ptr<FileChangeNotifier>> create(NotifierSender sink, SkipDirectory skip = {});
  ~FileChangeNotifier();
  FileChangeNotifier(const FileChangeNotifier&) = delete;
  FileChangeNotifier& operator=(const FileChangeNotifier&) = delete;

  // Watches `root` (a canonical folder) and everything below it, then starts delivering.
  // Called once. Running out of watches is a WATCHER error naming the limit.
  Status watch_recursive(const std::string& root);

 private:
  FileChangeNotifier(int inotify_fd, int wake_fd, NotifierSender sink, SkipDirectory skip);
  static void read_events(int inotify_fd, int wake_fd, std::unique_ptr<InotifyWatchTree> tree, NotifierSender sink);

  int inotify_fd_;
  int wake_fd_;
  std::unique_ptr<NotifierSender> sink_;  // moved into the reader thread when it starts
  SkipDirectory skip_;
  std::thread reader_;
};

}  // namespace kelvoran
