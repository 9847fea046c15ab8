/*
 * Stands in for the application's shell in tests: choosers answer from a queue filled beforehand,
 * while events, messages and chooser arguments are recorded for later checks. A test calls
 * queue_answer before the code under test opens a chooser, then reads the records or blocks in
 * wait_for_event. One mutex guards the queue and the records, so emitter and test may run on
 * different threads.
 */
#include "support/fake_shell.hpp"

#include <chrono>

namespace kelvoran::testing {

Status FakeShell::emit_event(std::string_view name, const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  // A refused event is neither recorded nor announced, so wait_for_event for it runs to its
  // timeout.
  if (refuse_events) return fail(internal_error("the page is gone"));
  events_.push_back({std::string(name), payload_json});
  changed_.notify_all();
  return {};
}

void FakeShell::show_message(MessageKind kind, const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  messages_.push_back({kind, title, text});
}

std::optional<std::string> FakeShell::next_answer(const std::string& title) {
  std::lock_guard lock(mutex_);
  // Recorded before the queue is looked at, so a chooser that gets no answer still leaves its
  // title.
  titles_.push_back(title);
  if (answers_.empty()) return std::nullopt;
  auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

std::optional<std::string> FakeShell::choose_folder(const std::string& title) { return next_answer(title); }
std::vector<std::string> FakeShell::choose_folders(const std::string& title) {
  auto answer = next_answer(title);
  if (!answer) return {};
  return {*answer};
}
std::optional<std::string> FakeShell::choose_file(const std::string& title) { return next_answer(title); }
std::optional<std::string> FakeShell::choose_file_of_types(const std::string& title, const OpenFileFilter& filter) {
  {
    // The inner block releases the lock before next_answer takes the same mutex; holding it across
    // the call would deadlock on a non-recursive one.
    std::lock_guard lock(mutex_);
    open_filters_.push_back(filter);
  }
  return next_answer(title);
}
std::vector<OpenFileFilter> FakeShell::open_filters() const {
  std::lock_guard lock(mutex_);
  return open_filters_;
}
std::optional<std::string> FakeShell::choose_save_path(const std::string& title, const std::string& suggested_name) {
  {
    std::lock_guard lock(mutex_);
    suggested_names_.push_back(suggested_name);
    // An empty entry keeps this list in step with suggested_names_, so index i in both describes
    // the same save dialog.
    save_types_.push_back(std::nullopt);
  }
  return next_answer(title);
}
std::optional<std::string> FakeShell::choose_save_path_of_type(const std::string& title,
                                                               const std::string& suggested_name,
                                                               const FileTypeFilter& type) {
  {
    std::lock_guard lock(mutex_);
    suggested_names_.push_back(suggested_name);
    save_types_.push_back(type);
  }
  return next_answer(title);
}

std::vector<std::string> FakeShell::suggested_names() const {
  // The copy is made under the lock, so the caller can read it while other threads go on
  // recording.
  std::lock_guard lock(mutex_);
  return suggested_names_;
}

std::vector<std::optional<FileTypeFilter>> FakeShell::save_types() const {
  std::lock_guard lock(mutex_);
  return save_types_;
}

// An empty answer takes a place in the queue: after "a", nullopt, "b", the second chooser gets
// nothing and the third gets "b".
void FakeShell::queue_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<RecordedEvent> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<RecordedMessage> FakeShell::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}
std::vector<std::string> FakeShell::chooser_titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

bool FakeShell::wait_for_event(const std::string& name, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so an event emitted earlier counts at once, even one
  // that already satisfied a previous wait. The lock is released during the wait, which lets
  // emit_event add its record.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& e : events_)
      if (e.name == name) return true;
    return false;
  });
}

}  // namespace kelvoran::testing
