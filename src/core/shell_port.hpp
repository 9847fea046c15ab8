#pragma once
// What the engine needs of the window around it. The GTK shell implements it; tests use a fake
// that records events and answers choosers from a script. Every call may come from any thread;
// the blocking ones wait for the user and must never be called on the shell's main thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

enum class MessageKind { Info, Error };

// One file type a save chooser offers: the name it shows and the extension, without the dot.
struct FileTypeFilter {
  std::string name;
  std::string extension;
};

// The file types an open chooser offers under one name ("Images": png, jpg, ...).
struct OpenFileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, lower case
};

class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // Sends a named event with a JSON payload to the page. Fails when the page cannot be reached.
  virtual Status emit_event(std::string_view name, const std::string& payload_json) = 0;

  // Blocking message box with one OK button.
  virtual void show_message(MessageKind kind, const std::string& title, const std::string& text) = 0;

  // Native choosers; nullopt (or an empty list) when the user cancelled.
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual std::vector<std::string> choose_folders(const std::string& title) = 0;
  virtual std::optional<std::string> choose_file(const std::string& title) = 0;
  // An open chooser showing only files of the filter's types. A window that cannot filter asks without it.
  virtual std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) {
    (void)filter;
    return choose_file(title);
  }
  virtual std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) = 0;
  // A save chooser that offers one file type. A window that cannot show types asks without it.
  virtual std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                              const FileTypeFilter& type) {
    (void)type;
    return choose_save_path(title, suggested_name);
  }
};

}  // namespace kelvoran
