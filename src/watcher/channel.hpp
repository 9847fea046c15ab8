#pragma once
// An unbounded many-sender, one-receiver queue. The channel closes for the receiver once every
// Sender is gone and the queue is drained, so a receiver can tell "nothing yet" from "never again".
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace kelvoran {

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> items;
  size_t senders = 0;
};
}  // namespace channel_detail

struct ChannelTimeout {};
struct ChannelClosed {};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { detach(); }

  void send(T item) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->items.push_back(std::move(item));
    }
    shared_->arrived.notify_one();
  }

  // Sends every item of `items` in order under one lock, leaving `items` empty.
  void send_all(std::vector<T>& items) {
    if (items.empty()) return;
    {
      std::lock_guard lock(shared_->mutex);
      for (T& item : items) shared_->items.push_back(std::move(item));
    }
    items.clear();
    shared_->arrived.notify_one();
  }

 private:
  void attach() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool closed;
    {
      std::lock_guard lock(shared_->mutex);
      closed = --shared_->senders == 0;
    }
    if (closed) shared_->arrived.notify_all();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  using Received = std::variant<T, ChannelTimeout, ChannelClosed>;

  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  // Waits up to `timeout` for the next item.
  Received receive_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait_for(lock, timeout, [&] { return !shared_->items.empty() || shared_->senders == 0; });
    return take(lock);
  }

  // The next item if one is already waiting; never blocks.
  Received try_receive() {
    std::unique_lock lock(shared_->mutex);
    return take(lock);
  }

 private:
  Received take(std::unique_lock<std::mutex>&) {
    if (!shared_->items.empty()) {
      T item = std::move(shared_->items.front());
      shared_->items.pop_front();
      return item;
    }
    if (shared_->senders == 0) return ChannelClosed{};
    return ChannelTimeout{};
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace kelvoran
