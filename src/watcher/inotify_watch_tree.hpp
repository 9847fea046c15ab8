#pragma once
// The folder watches of one recursive inotify watch and the translation of raw inotify records
// into FsEvents. inotify watches single folders, so every folder below the root gets its own
// watch: added for a new folder before its creation is reported (then the folder is listed, so
// what was created inside it meanwhile is reported too), re-pointed for a whole subtree when a
// folder moves inside the tree, and dropped when a folder leaves it.
// Used by one thread at a time (the notifier's reader); not thread-safe.
#include <sys/inotify.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/engine_error.hpp"
#include "watcher/file_change_event.hpp"

namespace kelvoran {

// Answers true for a folder name whose folder (and everything below it) needs no watch.
using SkipDirectory = std::function<bool(std::string_view name)>;

class InotifyWatchTree {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a folder's source half waits for its destination half before the folder is taken
  // for moved out of the tree. The kernel queues both halves of one rename back to back.
  static constexpr std::chrono::milliseconds kMovePairingWait{20};

  // Does not own `inotify_fd`.
  InotifyWatchTree(int inotify_fd, std::string root, SkipDirectory skip);

  // Watches the root and every folder below it. Running out of watches fails the whole call.
  Status watch_all();

  // Translates one raw record, appending what it means to `out`.
  void handle(const inotify_event& event, std::vector<NotifierItem>& out);

  // Folders whose source half found no partner within kMovePairingWait left the tree: their
  // watches are dropped. Returns how long until the next pending half expires, if any.
  std::optional<Clock::duration> expire_pending_moves(Clock::time_point now);

  size_t watch_count() const { return path_of_.size(); }
  const std::string& root() const { return root_; }
  // The watched folder of a watch descriptor ("" when unknown); for tests.
  std::string path_of(int wd) const;
  // Called with each folder after its watch is added and before it is listed; tests use it to
  // change the disk inside that window.
  void set_listing_hook(std::function<void(const std::string& folder)> hook) { listing_hook_ = std::move(hook); }

 private:
  struct PendingMove {
    std::string path;
    Clock::time_point at;
  };

  // The watch descriptor, or minus the system error number.
  int add_watch(const std::string& path);
  // Watches `folder` and everything below it; with `report`, each file found gets a Create.
  // `parent_wd` is the watch of the folder holding `folder`.
  Status adopt_folder(const std::string& folder, int parent_wd, std::vector<NotifierItem>* report);
  // Whether a folder of the subtree at `folder` was not fully listed (see unlisted_).
  bool subtree_unlisted(const std::string& folder) const;
  void forget(int wd);
  void drop_subtree(const std::string& folder);
  void move_subtree(const std::string& from, const std::string& to);
  void resync(std::vector<NotifierItem>& out);
  bool skipped(std::string_view name) const { return skip_ && skip_(name); }

  int fd_;
  std::string root_;
  SkipDirectory skip_;
  std::unordered_map<int, std::string> path_of_;
  std::map<std::string, int> wd_of_;  // ordered, so a subtree is one range of keys
  std::unordered_map<uint32_t, PendingMove> pending_moves_;
  // Watches of folders whose listing was cut short because the folder, or a folder inside it,
  // was renamed away after being found: what they held was reported by no one. When such a
  // folder's rename arrives, it is listed again under its new path.
  std::unordered_set<int> unlisted_;
  std::function<void(const std::string& folder)> listing_hook_;
};

// The user-facing text for an inotify failure: names the kernel limit that was hit.
std::string inotify_failure_text(int errnum, std::string_view path);

}  // namespace kelvoran
