#pragma once
// The engine's view of the window: events go to the page, dialogs to the dialog service.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "core/shell_port.hpp"
#include "shell/dialog_service.hpp"

namespace kelvoran::shell {

class GtkShellPort final : public ShellPort {
 public:
  explicit GtkShellPort(std::shared_ptr<DialogService> dialogs) : dialogs_(std::move(dialogs)) {}

  // From any thread. Fails while no page is shown (before the window exists, after it closed).
  Status emit_event(std::string_view name, const std::string& payload_json) override;

  void show_message(MessageKind kind, const std::string& title, const std::string& text) override {
    dialogs_->show_message(kind, title, text);
  }
  std::optional<std::string> choose_folder(const std::string& title) override { return dialogs_->choose_folder(title); }
  std::vector<std::string> choose_folders(const std::string& title) override {
    return dialogs_->choose_folders(title);
  }
  std::optional<std::string> choose_file(const std::string& title) override { return dialogs_->choose_file(title); }
  std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) override {
    return dialogs_->choose_file_of_types(title, filter);
  }
  std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) override {
    return dialogs_->choose_save_path(title, suggested_name);
  }
  std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                      const FileTypeFilter& type) override {
    return dialogs_->choose_save_path_of_type(title, suggested_name, type);
  }

  // Main thread: the view events are delivered to, or nullptr once it is gone.
  void attach_view(WebKitWebView* view);

  // The main loop is ending: events fail and waiting dialogs are cancelled.
  void shut_down();

 private:
  std::shared_ptr<DialogService> dialogs_;
  std::atomic<bool> page_open_{false};
  WebKitWebView* view_ = nullptr;  // main thread only
};

}  // namespace kelvoran::shell
