#pragma once
// A stand-in for the window: records events and message boxes, answers choosers from a script.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/shell_port.hpp"

namespace kelvoran::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

struct RecordedMessage {
  MessageKind kind;
  std::string title;
  std::string text;
};

class FakeShell final : public ShellPort {
 public:
  Status emit_event(std::string_view name, const std::string& payload_json) override;
  void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  std::vector<std::string> choose_folders(const std::string& title) override;
  std::optional<std::string> choose_file(const std::string& title) override;
  std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) override;
  std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) override;
  std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                      const FileTypeFilter& type) override;

  // Answers for the next choosers, in order; nullopt means "cancelled".
  void queue_answer(std::optional<std::string> answer);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedMessage> messages() const;
  std::vector<std::string> chooser_titles() const;
  // The file names the save choosers offered, in order.
  std::vector<std::string> suggested_names() const;
  // The file type each save chooser offered, in order (nullopt: none).
  std::vector<std::optional<FileTypeFilter>> save_types() const;
  // The filter each filtered open chooser offered, in order.
  std::vector<OpenFileFilter> open_filters() const;
  // Waits until an event of that name has arrived (or the deadline passes).
  bool wait_for_event(const std::string& name, int timeout_ms) const;

  bool refuse_events = false;

 private:
  std::optional<std::string> next_answer(const std::string& title);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::vector<RecordedMessage> messages_;
  std::vector<std::string> titles_;
  std::vector<std::string> suggested_names_;
  std::vector<std::optional<FileTypeFilter>> save_types_;
  std::vector<OpenFileFilter> open_filters_;
  std::deque<std::optional<std::string>> answers_;
};

}  // namespace kelvoran::testing
