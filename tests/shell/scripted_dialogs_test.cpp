#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "shell/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace kelvoran::shell {
namespace {

// Expects one JSON value per line, and a malformed line throws. A file that cannot be opened gives
// an empty list.
std::vector<Json> lines_of(const std::string& path) {
  std::vector<Json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST(ScriptedDialogs, AnswerChoosersInOrderAndCancelWhenTheScriptRunsOut) {
  testing::TempDir dir;
  const std::string answers = dir.path() + "/answers.jsonl";
  const std::string record = dir.path() + "/messages.jsonl";
  // A string is a chosen path, null is a cancelled chooser and an array is several folders. The
  // blank line is skipped and uses up no question.
  testing::write_file(answers, "\"/photos\"\nnull\n\n[\"/a\",\"/b\"]\n");
  ScriptedDialogs dialogs(answers, record);

  EXPECT_EQ(dialogs.choose_folder("Choose a folder"), "/photos");
  EXPECT_EQ(dialogs.choose_file("Choose an image"), std::nullopt);
  EXPECT_EQ(dialogs.choose_folders("Choose folders"), (std::vector<std::string>{"/a", "/b"}));
  // Answers appended while the program runs are used next.
  testing::write_file(answers, "\"/photos\"\nnull\n\n[\"/a\",\"/b\"]\n\"/out/report.json\"\n");
  // The rewritten file repeats the earlier lines, so getting the new last one shows that the place
  // reached is kept across the rewrite.
  EXPECT_EQ(dialogs.choose_save_path("Save the report", "report.json"), "/out/report.json");
  EXPECT_EQ(dialogs.choose_folder("Again"), std::nullopt);

  const auto lines = lines_of(record);
  // Five questions give five records. The one asked after the answers ran out is recorded too,
  // with a null answer.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], Json::parse(R"({"kind":"choose_folder","title":"Choose a folder","answer":"/photos"})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"kind":"choose_file","title":"Choose an image","answer":null})"));
  EXPECT_EQ(lines[2], Json::parse(R"({"kind":"choose_folders","title":"Choose folders","answer":["/a","/b"]})"));
  EXPECT_EQ(lines[3], Json::parse(R"({"kind":"choose_save_path","title":"Save the report",)"
                                  R"("suggested_name":"report.json","answer":"/out/report.json"})"));
  EXPECT_EQ(lines[4]["answer"], nullptr);
}

TEST(ScriptedDialogs, RecordMessageBoxesAndAnswerThemAtOnce) {
  testing::TempDir dir;
  const std::string record = dir.path() + "/messages.jsonl";
  ScriptedDialogs dialogs("", record);
  dialogs.show_message(MessageKind::Info, "KELVORAN is already open", "line one\nline two");
  dialogs.show_message(MessageKind::Error, "KELVORAN could not start", "cause");
  EXPECT_EQ(dialogs.choose_folder("No script"), std::nullopt);
  const auto lines = lines_of(record);
  // Two boxes and one chooser. The newline in the first text is escaped in the JSON, so that
  // record still fills one line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Json::parse(R"({"kind":"info","title":"KELVORAN is already open","text":"line one\nline two"})"));
  EXPECT_EQ(lines[1]["kind"], "error");
}

TEST(ScriptedDialogs, AnAnswerThatIsNotJsonCancelsThatChooserOnly) {
  testing::TempDir dir;
  const std::string answers = dir.path() + "/answers.jsonl";
  // The first line lacks quotes and is not JSON. It is used up all the same, so the second chooser
  // gets /next rather than meeting the bad line again.
  testing::write_file(answers, "/not/quoted\n\"/next\"\n");
  ScriptedDialogs dialogs(answers, "");
  EXPECT_EQ(dialogs.choose_folder("first"), std::nullopt);
  EXPECT_EQ(dialogs.choose_folder("second"), "/next");
}

}  // namespace
}  // namespace kelvoran::shell
