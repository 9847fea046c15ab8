#pragma once
// Test build only: answers choosers from a script and records message boxes, so end-to-end
// tests can drive flows that need native dialogs (which WebDriver cannot touch).
//
//   KELVORAN_TEST_DIALOGS=<file>   one JSON answer per line, used in order, one per chooser:
//                                  a path string, null (cancelled), or for choose_folders an
//                                  array of path strings. The file is re-read on every chooser,
//                                  so a test may append answers while the program runs. No
//                                  answer left means cancelled.
//   KELVORAN_TEST_MESSAGES=<file>  every message box and chooser is appended as one JSON line:
//                                  {"kind":"info"|"error","title","text"} for a box (answered OK
//                                  at once), {"kind":"choose_folder"|"choose_folders"|
//                                  "choose_file"|"choose_save_path","title","suggested_name"?,
//                                  "filter"?: {"name","extension"} (a save chooser's type) or
//                                  {"name","extensions"} (an open chooser's types),"answer"} for a
//                                  chooser.
#include <mutex>
#include <string>

#include "core/json.hpp"
#include "shell/dialog_service.hpp"

namespace kelvoran::shell {

class ScriptedDialogs final : public DialogService {
 public:
  ScriptedDialogs(std::string answers_path, std::string record_path)
      : answers_path_(std::move(answers_path)), record_path_(std::move(record_path)) {}

  void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  std::vector<std::string> choose_folders(const std::string& title) override;
  std::optional<std::string> choose_file(const std::string& title) override;
  std::optional<std::string> choose_file_of_types(const std::string& title, const OpenFileFilter& filter) override;
  std::optional<std::string> choose_save_path(const std::string& title, const std::string& suggested_name) override;
  std::optional<std::string> choose_save_path_of_type(const std::string& title, const std::string& suggested_name,
                                                      const FileTypeFilter& type) override;
  void shut_down() override {}

 private:
  Json next_answer();  // null when none is left
  void record(const Json& line);
  std::optional<std::string> single(const char* kind, const std::string& title, const std::string* suggested,
                                    const FileTypeFilter* type = nullptr);

  std::string answers_path_;
  std::string record_path_;
  std::mutex mutex_;
  size_t answers_used_ = 0;
};

}  // namespace kelvoran::shell
