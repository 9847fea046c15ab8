/*
 * Plays the user's part in dialogs: a chooser takes the next answer from the script, records what
 * it was asked and what it got, then returns the answer in the form its caller expects. Most
 * one-path choosers go through single(); the one with several extensions builds its own filter
 * record. Taking an answer and recording it lock the same mutex one after the other, never nested,
 * because it is not recursive. Message boxes use up no answer.
 */
#include "shell/scripted_dialogs.hpp"

#include <fstream>

namespace kelvoran::shell {

// The number of answers used is the position in the file, blank lines not counted. With one used
// and the lines "a", blank, "b", the first is skipped at index 0, the blank is passed over and "b"
// is returned at index 1.
Json ScriptedDialogs::next_answer() {
  std::lock_guard lock(mutex_);
  if (answers_path_.empty()) return nullptr;
  std::ifstream in(answers_path_);
  std::string line;
  size_t index = 0;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (index++ < answers_used_) continue;
    // Counted before parsing, so a line that is not valid JSON is used up as a cancel and cannot
    // block the answers after it.
    ++answers_used_;
    Json answer = Json::parse(line, nullptr, false);
    return answer.is_discarded() ? Json(nullptr) : answer;
  }
  return nullptr;
}

void ScriptedDialogs::record(const Json& line) {
  std::lock_guard lock(mutex_);
  if (record_path_.empty()) return;
  std::ofstream out(record_path_, std::ios::app);
  out << dump_json(line) << '\n';
}

void ScriptedDialogs::show_message(MessageKind kind, const std::string& title, const std::string& text) {
  record({{"kind", kind == MessageKind::Error ? "error" : "info"}, {"title", title}, {"text", text}});
}

std::optional<std::string> ScriptedDialogs::single(const char* kind, const std::string& title,
                                                   const std::string* suggested, const FileTypeFilter* type) {
  const Json answer = next_answer();
  Json line = {{"kind", kind}, {"title", title}};
  if (suggested) line["suggested_name"] = *suggested;
  if (type) line["filter"] = {{"name", type->name}, {"extension", type->extension}};
  // An array or a number given to a one-path chooser counts as cancelled and is recorded as null.
  line["answer"] = answer.is_string() ? answer : Json(nullptr);
  record(line);
  if (!answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

std::optional<std::string> ScriptedDialogs::choose_folder(const std::string& title) {
  return single("choose_folder", title, nullptr);
}

std::optional<std::string> ScriptedDialogs::choose_file(const std::string& title) {
  return single("choose_file", title, nullptr);
}

std::optional<std::string> ScriptedDialogs::choose_file_of_types(const std::string& title, const OpenFileFilter& filter) {
  const Json answer = next_answer();
  record({{"kind", "choose_file"},
          {"title", title},
          {"filter", {{"name", filter.name}, {"extensions", filter.extensions}}},
          {"answer", answer.is_string() ? answer : Json(nullptr)}});
  if (!answer.is_string()) return std::nullopt;
  return answer.get<std::string>();
}

std::optional<std::string> ScriptedDialogs::choose_save_path(const std::string& title,
                                                             const std::string& suggested_name) {
  return single("choose_save_path", title, &suggested_name);
}

std::optional<std::string> ScriptedDialogs::choose_save_path_of_type(const std::string& title,
                                                                     const std::string& suggested_name,
                                                                     const FileTypeFilter& type) {
  return single("choose_save_path", title, &suggested_name, &type);
}

std::vector<std::string> ScriptedDialogs::choose_folders(const std::string& title) {
  const Json answer = next_answer();
  std::vector<std::string> paths;
  if (answer.is_string()) paths.push_back(answer.get<std::string>());
  if (answer.is_array()) {
    for (const auto& item : answer) {
      if (item.is_string()) paths.push_back(item.get<std::string>());
    }
  }
  // A cancel is recorded as an empty array here, not as null.
  record({{"kind", "choose_folders"}, {"title", title}, {"answer", paths}});
  return paths;
}

}  // namespace kelvoran::shell
