/*
 * Runs inotify on a thread of its own and forwards what it reads into a channel. create opens the
 * two descriptors, watch_recursive builds the watches on the calling thread and then hands both
 * the tree and the sender to the reader, so neither needs a lock. The reader sleeps in poll until
 * there are records, a stop request through the eventfd, or a pending folder move that is due to
 * expire. Any return from the reader destroys its sender, which is how the receiving side learns
 * that nothing more will come.
 */
#include "watcher/file_change_notifier.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/thread_name.hpp"

namespace kelvoran {
namespace {

// Must hold at least one whole record with its name, or read fails with EINVAL; a large buffer
// takes many records in one call.
constexpr size_t kReadBufferBytes = 256 * 1024;

}  // namespace

Result<std::unique_ptr<FileChangeNotifier>> FileChangeNotifier::create(NotifierSender sink, SkipDirectory skip) {
  const int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return fail(watcher_error(inotify_failure_text(errno, {})));
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Saved first, because close may overwrite errno.
    const int errnum = errno;
    ::close(inotify_fd);
    return fail(watcher_error(os_error_text(errnum)));
  }
  return std::unique_ptr<FileChangeNotifier>(new FileChangeNotifier(inotify_fd, wake_fd, std::move(sink), std::move(skip)));
}

FileChangeNotifier::FileChangeNotifier(int inotify_fd, int wake_fd, NotifierSender sink, SkipDirectory skip)
    : inotify_fd_(inotify_fd),
      wake_fd_(wake_fd),
      sink_(std::make_unique<NotifierSender>(std::move(sink))),
      skip_(std::move(skip)) {}

FileChangeNotifier::~FileChangeNotifier() {
  // There is no thread to stop if watch_recursive was not called or failed before starting one.
  if (reader_.joinable()) {
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The reader uses both descriptors until it returns, so they may be closed only after the
    // join.
    reader_.join();
  }
  ::close(wake_fd_);
  ::close(inotify_fd_);
}

Status FileChangeNotifier::watch_recursive(const std::string& root) {
  if (!sink_) return fail(internal_error("the notifier already watches a folder"));
  auto tree = std::make_unique<InotifyWatchTree>(inotify_fd_, root, skip_);
  // Events that occur before the reader starts are not missed: the kernel queues them on the
  // descriptor.
  KV_TRY(tree->watch_all());
  try {
    reader_ = std::thread(read_events, inotify_fd_, wake_fd_, std::move(tree), std::move(*sink_));
  } catch (const std::system_error& e) {
    return fail(watcher_error(std::string("could not start the notifier thread: ") + e.what()));
  }
  // The empty pointer marks the notifier as started and makes a second call fail at the check
  // above.
  sink_.reset();
  return {};
}

void FileChangeNotifier::read_events(int inotify_fd, int wake_fd, std::unique_ptr<InotifyWatchTree> tree,
                                     NotifierSender sink) {
  set_current_thread_name("kelvoran-inotify");
  // inotify records are aligned like the struct; the buffer must be too.
  std::vector<uint64_t> storage(kReadBufferBytes / sizeof(uint64_t));
  char* buffer = reinterpret_cast<char*>(storage.data());
  std::vector<NotifierItem> out;
  std::optional<InotifyWatchTree::Clock::duration> next_expiry;

  for (;;) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
    int timeout_ms = -1;
    if (next_expiry) {
      // Rounded up so that poll does not wake just before the expiry: 2.4 ms left becomes 3. An
      // expiry of zero becomes 1, which keeps the loop from spinning.
      timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next_expiry).count());
      if (timeout_ms < 1) timeout_ms = 1;
    }
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      sink.send(NotifierError{"waiting for file-change events failed: " + os_error_text(errno)});
      return;
    }
    // Checked before the inotify descriptor, so a stop request wins over records that are still
    // unread.
    if (fds[0].revents) return;  // stop requested

    if (fds[1].revents & POLLIN) {
      // The descriptor is non-blocking, so reading goes on until EAGAIN reports an empty queue.
      for (;;) {
        const ssize_t n = ::read(inotify_fd, buffer, kReadBufferBytes);
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN) break;
          sink.send(NotifierError{"reading file-change events failed: " + os_error_text(errno)});
          return;
        }
        for (ssize_t offset = 0; offset < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          tree->handle(*event, out);
          // Records vary in length: the header is 16 bytes and len counts the padded name after
          // it, so a len of 16 advances the offset by 32.
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        // Deliver as we go, so a long burst never starves the watcher.
        sink.send_all(out);
      }
    } else if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      sink.send(NotifierError{"the file-change notifier stopped unexpectedly"});
      return;
    }
    // Done after the queue is drained, so that the second half of a move already waiting there is
    // paired before its first half can expire.
    next_expiry = tree->expire_pending_moves(InotifyWatchTree::Clock::now());
    sink.send_all(out);
  }
}

}  // namespace kelvoran
