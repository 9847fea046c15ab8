/*
 * Keeps one inotify watch per folder, since the kernel does not watch recursively, and turns raw
 * records into events with full paths. Two maps, path_of_ by watch descriptor and wd_of_ by path,
 * must be changed together: the first resolves incoming records, the second finds whole subtrees
 * through its sorted keys. watch_all fills them, then handle keeps them in step with folders
 * created, moved or deleted. Folders whose listing may be incomplete are kept in unlisted_ and
 * listed again when a rename brings them back. The caller must also run expire_pending_moves
 * regularly, for folders that were moved out of the tree.
 */
#include "watcher/inotify_watch_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include <fmt/format.h>

namespace kelvoran {
namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail if the path has meanwhile become a file
// or a symbolic link. IN_EXCL_UNLINK stops events for files that were deleted but are still open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::string join_path(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

std::string child_prefix(const std::string& folder) {
  // A root of "/" already ends with the separator; adding another would give "//", which matches
  // no stored path.
  return (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
}

// The first key after every key that starts with `prefix` (which ends with "/").
std::string prefix_end(std::string prefix) {
  // The character after '/' is '0', so "/w/a/" gives "/w/a0". "/w/a/x" sorts below that, while
  // "/w/ab" sorts above it and stays out of the range.
  prefix.back() = static_cast<char>('/' + 1);
  return prefix;
}

std::string kernel_limit(const char* name) {
  std::ifstream in(std::string("/proc/sys/fs/inotify/") + name);
  std::string value;
  if (!(in >> value)) return "unknown";
  return value;
}

bool is_folder_entry(const std::string& path, unsigned char d_type) {
  if (d_type == DT_DIR) return true;
  // Some filesystems do not fill in d_type, and only then is a stat worth its cost. lstat does not
  // follow links, so a link to a folder counts as a file and cannot lead the walk into a loop.
  if (d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// These mean that further watches would fail as well. Any other error concerns the one folder, and
// the walk can go on without it.
bool fatal_watch_error(int errnum) { return errnum == ENOSPC || errnum == ENOMEM; }

FsEvent path_event(FsEventKind kind, std::string path, std::optional<uint32_t> cookie = std::nullopt) {
  FsEvent event;
  event.kind = kind;
  event.paths.push_back(std::move(path));
  event.cookie = cookie;
  return event;
}

}  // namespace

std::string inotify_failure_text(int errnum, std::string_view path) {
  if (errnum == ENOSPC) {
    return fmt::format(
        "the system limit on watched folders was reached while watching {} (fs.inotify.max_user_watches is {}); "
        "raise it, for example with: sudo sysctl fs.inotify.max_user_watches=524288",
        path, kernel_limit("max_user_watches"));
  }
  if (errnum == EMFILE) {
    return fmt::format(
        "the system limit on file watchers was reached (fs.inotify.max_user_instances is {}, or this process has "
        "too many open files); raise it, for example with: sudo sysctl fs.inotify.max_user_instances=1024",
        kernel_limit("max_user_instances"));
  }
  // The path is empty when opening the inotify instance itself failed, before any folder was
  // involved.
  if (path.empty()) return os_error_text(errnum);
  return fmt::format("could not watch {}: {}", path, os_error_text(errnum));
}

InotifyWatchTree::InotifyWatchTree(int inotify_fd, std::string root, SkipDirectory skip)
    : fd_(inotify_fd), root_(std::move(root)), skip_(std::move(skip)) {}

std::string InotifyWatchTree::path_of(int wd) const {
  auto it = path_of_.find(wd);
  return it == path_of_.end() ? std::string() : it->second;
}

int InotifyWatchTree::add_watch(const std::string& path) {
  const int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
  // Returns the negated errno, so that one int carries either a descriptor or the reason for the
  // failure.
  if (wd < 0) return -errno;
  // The same folder may come back under a new path (a move we did not see), and a path may
  // now name another folder than before (the old one was replaced).
  if (auto known = path_of_.find(wd); known != path_of_.end() && known->second != path) {
    // inotify returns the existing descriptor for a folder it already watches. If descriptor 5 was
    // known as "/w/a" and is now added as "/w/b", the entry for "/w/a" is removed, unless another
    // descriptor has taken that path since.
    auto old = wd_of_.find(known->second);
    if (old != wd_of_.end() && old->second == wd) wd_of_.erase(old);
  }
  if (auto held = wd_of_.find(path); held != wd_of_.end() && held->second != wd) {
    ::inotify_rm_watch(fd_, held->second);
    // Removing the watch makes the kernel queue an IN_IGNORED record for it; with the mapping
    // gone, handle passes over that record.
    path_of_.erase(held->second);
    wd_of_.erase(held);
  }
  path_of_[wd] = path;
  wd_of_[path] = wd;
  return wd;
}

Status InotifyWatchTree::adopt_folder(const std::string& folder, int parent_wd, std::vector<NotifierItem>* report) {
  // An explicit stack instead of recursion, so deep trees cannot exhaust the call stack. Each
  // folder carries its parent's descriptor, to be marked if the folder cannot be watched.
  std::vector<std::pair<std::string, int>> pending{{folder, parent_wd}};
  while (!pending.empty()) {
    const auto [current, parent] = std::move(pending.back());
    pending.pop_back();
    // The watch comes first, then the listing: whatever appears in between is seen by both.
    const int added = add_watch(current);
    if (added < 0) {
      if (fatal_watch_error(-added)) return fail(watcher_error(inotify_failure_text(-added, current)));
      // Vanished meanwhile: deleted (nothing lost), or renamed with its parent, whose rename
      // still has to arrive and must then list it.
      unlisted_.insert(parent);
      continue;
    }
    // The folder is about to be listed in full, which settles an earlier mark. A child that fails
    // later in this walk sets the mark again.
    unlisted_.erase(added);
    if (listing_hook_) listing_hook_(current);
    DIR* dir = ::opendir(current.c_str());
    if (!dir) {
      // Renamed between the watch and the listing: files created before the watch are known
      // to no one until the rename arrives.
      unlisted_.insert(added);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = join_path(current, name);
      if (is_folder_entry(child, entry->d_type)) {
        if (!skipped(name)) pending.emplace_back(child, added);
      } else if (report) {
        // Folders are not reported: their files are, once the folder is listed in turn.
        report->push_back(path_event(FsEventKind::Create, child));
      }
    }
    ::closedir(dir);
  }
  return {};
}

bool InotifyWatchTree::subtree_unlisted(const std::string& folder) const {
  if (unlisted_.empty()) return false;
  // The folder itself needs its own lookup, because the range below starts at its children.
  if (auto it = wd_of_.find(folder); it != wd_of_.end() && unlisted_.contains(it->second)) return true;
  const std::string prefix = child_prefix(folder);
  for (auto it = wd_of_.lower_bound(prefix); it != wd_of_.end() && it->first < prefix_end(prefix); ++it) {
    if (unlisted_.contains(it->second)) return true;
  }
  return false;
}

Status InotifyWatchTree::watch_all() {
  // The root is added separately because it must exist: any error here is returned, while
  // adopt_folder skips a folder that has vanished. Adding it again there yields the same
  // descriptor.
  const int root_watch = add_watch(root_);
  if (root_watch < 0) return fail(watcher_error(inotify_failure_text(-root_watch, root_)));
  return adopt_folder(root_, root_watch, nullptr);
}

void InotifyWatchTree::forget(int wd) {
  auto it = path_of_.find(wd);
  if (it == path_of_.end()) return;
  auto back = wd_of_.find(it->second);
  // The path is released only if it still belongs to this descriptor, as a newer watch may have
  // taken it over.
  if (back != wd_of_.end() && back->second == wd) wd_of_.erase(back);
  path_of_.erase(it);
  unlisted_.erase(wd);
}

void InotifyWatchTree::drop_subtree(const std::string& folder) {
  // Collected before anything is dropped, because forget erases from the map being walked.
  std::vector<int> dropped;
  if (auto it = wd_of_.find(folder); it != wd_of_.end()) dropped.push_back(it->second);
  const std::string prefix = child_prefix(folder);
  for (auto it = wd_of_.lower_bound(prefix); it != wd_of_.end() && it->first < prefix_end(prefix); ++it) {
    dropped.push_back(it->second);
  }
  for (int wd : dropped) {
    ::inotify_rm_watch(fd_, wd);
    forget(wd);
  }
}

void InotifyWatchTree::move_subtree(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  if (auto it = wd_of_.find(from); it != wd_of_.end()) moved.emplace_back(it->first, it->second);
  const std::string prefix = child_prefix(from);
  const std::string end = prefix_end(prefix);
  for (auto it = wd_of_.lower_bound(prefix); it != wd_of_.end() && it->first < end; ++it) {
    moved.emplace_back(it->first, it->second);
  }
  // All old names go before any new one is entered, so the lookup for a replaced folder below
  // cannot hit an entry that is itself being moved.
  for (const auto& [old_path, wd] : moved) wd_of_.erase(old_path);
  for (const auto& [old_path, wd] : moved) {
    // A watch follows the folder and not its name, so the descriptors stay valid and only the
    // paths change. Moving "/w/a" to "/w/b" turns "/w/a/x" into "/w/b" plus "/x"; for the folder
    // itself the remainder is empty.
    std::string new_path = to + old_path.substr(from.size());
    // A folder replaced by the move (rename over an empty folder) loses its place.
    if (auto held = wd_of_.find(new_path); held != wd_of_.end()) {
      path_of_.erase(held->second);
      wd_of_.erase(held);
    }
    path_of_[wd] = new_path;
    wd_of_[new_path] = wd;
  }
}

void InotifyWatchTree::resync(std::vector<NotifierItem>& out) {
  // The second halves of these moves may be among the dropped events, so they can no longer be
  // paired reliably.
  pending_moves_.clear();
  std::unordered_set<int> seen;
  std::vector<std::string> pending{root_};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    // For a folder already watched this returns its known descriptor and corrects the path if it
    // was moved unseen.
    const int added = add_watch(current);
    if (added < 0) {
      if (fatal_watch_error(-added)) out.push_back(NotifierError{inotify_failure_text(-added, current)});
      continue;
    }
    seen.insert(added);
    DIR* dir = ::opendir(current.c_str());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = join_path(current, name);
      if (is_folder_entry(child, entry->d_type) && !skipped(name)) pending.push_back(child);
    }
    ::closedir(dir);
  }
  std::vector<int> stale;
  for (const auto& [wd, path] : path_of_) {
    // A descriptor that the walk did not meet belongs to a folder that was deleted, left the tree
    // or could not be reached.
    if (!seen.contains(wd)) stale.push_back(wd);
  }
  for (int wd : stale) {
    ::inotify_rm_watch(fd_, wd);
    forget(wd);
  }
}

void InotifyWatchTree::handle(const inotify_event& event, std::vector<NotifierItem>& out) {
  // Tested first, because an overflow record carries the descriptor -1 and would be discarded by
  // the lookup below.
  if (event.mask & IN_Q_OVERFLOW) {
    // Events were dropped, folder creations and moves among them: rebuild the watches first.
    resync(out);
    FsEvent lost;
    lost.lost_events = true;
    out.push_back(std::move(lost));
    return;
  }
  auto folder = path_of_.find(event.wd);
  if (folder == path_of_.end()) return;  // a watch we already dropped
  // The kernel has already ended this watch, for example because the folder was deleted, so only
  // the maps need cleaning.
  if (event.mask & IN_IGNORED) {
    forget(event.wd);
    return;
  }
  // len includes the zero bytes that pad the name, so the real length has to be measured.
  const size_t name_length = event.len ? ::strnlen(event.name, event.len) : 0;
  if (name_length == 0) return;  // about the watched folder itself; its parent reports it by name
  const std::string_view name(event.name, name_length);
  const std::string path = join_path(folder->second, name);
  const bool is_folder = event.mask & IN_ISDIR;

  if (event.mask & IN_CREATE) {
    out.push_back(path_event(FsEventKind::Create, path));
    if (is_folder && !skipped(name)) {
      // A new folder may have been filled before its watch existed. After a quick creation of
      // "a/b/f", perhaps only "a" has a record, and the listing supplies "a/b/f".
      if (auto adopted = adopt_folder(path, event.wd, &out); !adopted) {
        out.push_back(NotifierError{adopted.error().detail});
      }
    }
  }
  if (event.mask & IN_MODIFY) out.push_back(path_event(FsEventKind::Modify, path));
  if (event.mask & IN_ATTRIB) out.push_back(path_event(FsEventKind::Metadata, path));
  if (event.mask & IN_DELETE) out.push_back(path_event(FsEventKind::Remove, path));
  if (event.mask & IN_MOVED_FROM) {
    out.push_back(path_event(FsEventKind::RenameFrom, path, event.cookie));
    // The watches stay in place for now, since a rename inside the tree brings a second record
    // with the same cookie and can then reuse them.
    if (is_folder) pending_moves_[event.cookie] = PendingMove{path, Clock::now()};
  }
  if (event.mask & IN_MOVED_TO) {
    out.push_back(path_event(FsEventKind::RenameTo, path, event.cookie));
    if (is_folder) {
      std::optional<std::string> from;
      if (auto pending = pending_moves_.find(event.cookie); pending != pending_moves_.end()) {
        from = std::move(pending->second.path);
        pending_moves_.erase(pending);
      }
      // False if the first half was not seen, has expired, or named a folder that was not watched.
      // There are then no watches to carry over.
      const bool from_watched = from && wd_of_.contains(*from);
      if (skipped(name)) {
        // The folder now has a name that is to be skipped, so the watches it brought along are
        // removed.
        if (from_watched) drop_subtree(*from);
      } else if (from_watched) {
        move_subtree(*from, path);
        // Part of it was renamed away while being adopted and never listed: list it all anew.
        if (subtree_unlisted(path)) {
          if (auto adopted = adopt_folder(path, event.wd, &out); !adopted) {
            out.push_back(NotifierError{adopted.error().detail});
          }
        }
      } else if (auto adopted = adopt_folder(path, event.wd, &out); !adopted) {
        // Arrived from outside the tree or from a skipped name: everything inside is new to us.
        out.push_back(NotifierError{adopted.error().detail});
      }
    }
  }
}

// Returns the time until the next pending move expires, or none when nothing is pending, so that
// the caller knows how long it may sleep.
std::optional<InotifyWatchTree::Clock::duration> InotifyWatchTree::expire_pending_moves(Clock::time_point now) {
  std::optional<Clock::duration> next;
  for (auto it = pending_moves_.begin(); it != pending_moves_.end();) {
    const auto age = now - it->second.at;
    if (age >= kMovePairingWait) {
      drop_subtree(it->second.path);  // the folder left the tree
      it = pending_moves_.erase(it);
      continue;
    }
    const auto left = kMovePairingWait - age;
    // The smallest remainder wins, so the caller wakes for the oldest pending move first.
    if (!next || left < *next) next = left;
    ++it;
  }
  return next;
}

}  // namespace kelvoran
