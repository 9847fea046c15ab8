#pragma once
// GTK message boxes and GtkFileChooserNative choosers, shown on the main thread for callers on
// any thread.
#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "shell/dialog_service.hpp"

namespace kelvoran::shell {

class GtkDialogs final : public DialogService {
 public:
  void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  std::vector<std::string> choose_folders(const std::string& title) override;
  std::optional<std::string> choose_file(const std::string& title) override;
  std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) override;
  std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) override;
  std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                      const FileTypeFilter& type) override;
  void shut_down() override;

  // Dialogs are made transient for this window once it exists (main thread only).
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  // One caller waiting for one dialog's answer.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    std::vector<std::string> paths;  // empty when cancelled or for a message box
    void complete(std::vector<std::string> result);
  };

 private:
  struct ChooserRequest {
    GtkFileChooserAction action;
    std::string title;
    std::string suggested_name;
    bool multiple = false;
    std::optional<FileTypeFilter> type{};
    std::optional<OpenFileFilter> open_types{};
  };

  std::vector<std::string> choose(ChooserRequest request);
  // Queues `show` on the main loop and waits for the waiter it is given; cancelled at shutdown.
  std::vector<std::string> run_and_wait(std::function<void(std::shared_ptr<Waiter>)> show);

  GtkWindow* parent_ = nullptr;  // main thread only
  std::mutex mutex_;
  bool shut_down_ = false;
  std::set<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace kelvoran::shell
