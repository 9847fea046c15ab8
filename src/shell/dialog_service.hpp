#pragma once
// Message boxes and native choosers, as the engine asks for them. The shipped program shows
// GTK dialogs; the test variant answers from a script.
#include <optional>
#include <string>
#include <vector>

#include "core/shell_port.hpp"

namespace kelvoran::shell {

class DialogService {
 public:
  virtual ~DialogService() = default;

  // Blocks until the box is dismissed. On the main thread (start-up, before any window) the box
  // is modal; from other threads the main loop keeps running while the caller waits.
  virtual void show_message(MessageKind kind, const std::string& title, const std::string& text) = 0;

  // Block until the user answers; nullopt or an empty list when cancelled.
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual std::vector<std::string> choose_folders(const std::string& title) = 0;
  virtual std::optional<std::string> choose_file(const std::string& title) = 0;
  virtual std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) = 0;
  virtual std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) = 0;
  virtual std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                              const FileTypeFilter& type) = 0;

  // The main loop has ended: every waiting caller gets "cancelled", and so does every later one.
  virtual void shut_down() = 0;
};

}  // namespace kelvoran::shell
