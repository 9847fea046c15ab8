// export_diagnostics through the dispatcher of a started archive, whose logger writes real
// daily files: the save chooser, the report written where it answered, and nothing personal in it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ingest/recorder.hpp"
#include "core/clock.hpp"
#include "core/fatal.hpp"
#include "database/record_access.hpp"
#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

namespace fs = std::filesystem;
using testing::failure_object;
using testing::read_file;
using testing::StartedArchive;
using testing::write_file;

// Runs export_diagnostics as a command against a started archive and checks the reply, the saved
// file and the log. The constructor creates a project whose folder and name are recognisable, so
// that a test can search the report for them. A test queues the chooser's answer before it calls
// the command, because the command asks for a destination while it runs. The logger writes from a
// thread of its own, so log contents are polled for with wait_for_log before anything is concluded
// from them.
class DiagnosticsCommand : public ::testing::Test {
 public:
  DiagnosticsCommand() {
    root = archive.make_folder("alice-holiday-photos");
    project_id = archive.call_ok("create_project", {{"name", "Alice's holiday"}, {"rootPath", root}})["project"]["id"];
    // The folder is replaced by the path the archive gives back for the project, so later steps
    // and searches use the archive's own spelling of it.
    root = archive.call_ok("get_project", {{"projectId", project_id}})["root_path"];
  }

  void record(const std::string& key, const std::string& bytes) {
    write_file(root + "/" + key, bytes);
    // The change is handed to the recorder directly, so a test need not wait for a folder watcher
    // to notice the file. The ASSERT below leaves only this helper when it fails; the calling test
    // goes on.
    auto events = record_change(*archive.state()->recorder, WatchedProject{project_id, root}, key, false);
    ASSERT_TRUE(events) << events.error().display();
  }

  // Everything the logger has written so far, all daily files together.
  std::string log_text() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(archive.state()->paths.logs)) {
      // The dot at the end of the prefix keeps panic.log out, so text found here came from the
      // logger and not from a fatal record.
      if (entry.path().filename().string().starts_with("kelvoran.log.")) text += read_file(entry.path().string());
    }
    return text;
  }

  // The logger writes from its own thread; wait until the text has reached the files.
  bool wait_for_log(const std::string& text) const {
    // A steady clock keeps the limit of 20 seconds independent of changes to the system time. The
    // files are read again about every 10 ms until the text turns up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log_text().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  StartedArchive archive;
  std::string root;
  std::string project_id;
};

TEST_F(DiagnosticsCommand, ACancelledChooserAnswersNullAndWritesNothing) {
  // The times taken around the call bracket the one in the suggested file name, so the name can be
  // checked without knowing the exact millisecond.
  const int64_t before = unix_millis();
  // An empty answer stands for a cancelled chooser, which is a success with the body null and not
  // a failure.
  archive.shell().queue_answer(std::nullopt);
  const CommandReply reply = archive.call("export_diagnostics");
  const int64_t after = unix_millis();
  ASSERT_EQ(reply.kind, ReplyKind::Success) << reply.body;
  EXPECT_EQ(reply.body, "null");

  EXPECT_EQ(archive.shell().chooser_titles(), std::vector<std::string>{"Save a diagnostic report"});
  const auto names = archive.shell().suggested_names();
  ASSERT_EQ(names.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(names[0], match, std::regex(R"(kelvoran-diagnostics-([0-9]+)\.json)"))) << names[0];
  const int64_t offered_ms = std::stoll(match[1]);
  EXPECT_GE(offered_ms, before);
  EXPECT_LE(offered_ms, after);
  const auto types = archive.shell().save_types();
  ASSERT_EQ(types.size(), 1u);
  ASSERT_TRUE(types[0].has_value());
  EXPECT_EQ(types[0]->name, "JSON");
  EXPECT_EQ(types[0]->extension, "json");
}

TEST_F(DiagnosticsCommand, TheReportCountsTheArchiveAndNamesNoPathOfIt) {
  record("cat.png", "meow bytes");
  // Of these two files only the first has the form of a migration backup, hence the expected count
  // of 1 although both end in .db.
  write_file(archive.data_dir() + "/backups/kelvoran-v3-to-v7-1700000000000.db", "backup");
  write_file(archive.data_dir() + "/backups/unrelated.db", "other");
  // Both records carry the project folder in their location. They must raise panic_records to 2
  // without any of their text reaching the report.
  write_fatal_record(archive.state()->paths.logs, 1000, "main", root + "/a.cpp:1", "first");
  write_fatal_record(archive.state()->paths.logs, 2000, "main", root + "/b.cpp:2", "second");
  // Waiting here makes the later searches meaningful: had the project line not reached the files
  // yet, the report would lack the folder's path without any redaction.
  ASSERT_TRUE(wait_for_log("created project"));
  ASSERT_NE(log_text().find(root), std::string::npos) << "the log should name the project folder";

  // Neither reports nor new is created by the test, so the export has to make both folders.
  const std::string destination = archive.scratch("reports/new/diagnostics.json");
  archive.shell().queue_answer(destination);
  const Json exported = archive.call_ok("export_diagnostics");
  const std::string text = read_file(destination);
  // The reply's bytes must equal the size of the file as read back, and the reply may hold no key
  // besides these two.
  EXPECT_EQ(exported, Json({{"destination", destination}, {"bytes", text.size()}}));

  const Json report = Json::parse(text);
  std::vector<std::string> keys;
  // The keys are gathered in the order of the document and the expected list is not alphabetical,
  // so a writer or parser that sorted keys would fail.
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"report_format", "generated_at_ms", "product", "version", "schema_version",
                                            "os", "arch", "portable", "archive", "database_check", "logs",
                                            "never_included"}));
  EXPECT_EQ(report["version"], "0.2.0");
  EXPECT_EQ(report["portable"], false);
  EXPECT_EQ(report["database_check"], "ok");
  const Json& counts = report["archive"];
  EXPECT_EQ(counts["projects"], 1);
  EXPECT_EQ(counts["files"], 1);
  EXPECT_EQ(counts["snapshots"], 1);
  EXPECT_GE(counts["events"].get<int64_t>(), 1);
  EXPECT_EQ(counts["objects_recorded"], 1);
  EXPECT_EQ(counts["objects_on_disk"], 1);
  // "meow bytes" is 10 bytes long, and the one recorded file gives one object.
  EXPECT_EQ(counts["object_bytes_on_disk"], 10);
  EXPECT_GT(counts["database_bytes"].get<int64_t>(), 0);
  EXPECT_EQ(counts["migration_backups"], 1);

  const Json& logs = report["logs"];
  EXPECT_EQ(logs["panic_records"], 2);
  ASSERT_FALSE(logs["files"].empty());
  for (const auto& file : logs["files"]) {
    EXPECT_TRUE(file[0].get<std::string>().starts_with("kelvoran.log.")) << file;
    // The log goes on growing after the report was made.
    EXPECT_GT(file[1].get<uint64_t>(), 0u) << file;
    EXPECT_LE(file[1].get<uint64_t>(), fs::file_size(archive.state()->paths.logs + "/" + file[0].get<std::string>()));
  }
  std::string lines;
  for (const auto& line : logs["lines"]) lines += line.get<std::string>() + "\n";
  // The closing line feed in the searched text ties the match to the end of the line, so nothing
  // may follow the redacted folder.
  EXPECT_NE(lines.find("INFO kelvoran_lib::logging: KELVORAN engine starting version=0.2.0 dir=<redacted>\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find(": created project project=<redacted> path=<redacted>\n"), std::string::npos) << lines;

  // Nothing of where the archive, the project or its files are.
  const std::string temp_root = fs::path(archive.data_dir()).parent_path().string();
  // The search covers the raw text of the whole report, not just the log lines, so a path in any
  // other field would be found as well. The project's id counts as something to leave out, like
  // its name.
  for (const std::string& secret : {archive.data_dir(), temp_root, root, std::string("alice-holiday-photos"),
                                    std::string("cat.png"), std::string("Alice"), project_id}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }

  // The log says that a report was saved and how large, not where.
  ASSERT_TRUE(wait_for_log("saved a diagnostic report bytes=" + std::to_string(text.size()) + "\n"));
  EXPECT_EQ(log_text().find("reports/new"), std::string::npos);
}

TEST_F(DiagnosticsCommand, ADatabaseThatCannotCountWritesNoReport) {
  {
    auto lock = lock_database(*archive.state()->database);
    // With the table renamed, a count that reads preservation_sets fails, while the rest of the
    // archive stays usable.
    ASSERT_TRUE(lock.execute("ALTER TABLE preservation_sets RENAME TO preservation_sets_moved"));
  }
  const std::string destination = archive.scratch("reports/diagnostics.json");
  archive.shell().queue_answer(destination);
  const CommandReply reply = archive.call("export_diagnostics");
  ASSERT_EQ(reply.kind, ReplyKind::Failure) << reply.body;
  EXPECT_EQ(failure_object(reply)["code"], "DATABASE");
  // Not even the destination's folder exists, so the counting must fail before anything is created
  // on disk.
  EXPECT_FALSE(fs::exists(archive.scratch("reports")));
}

TEST_F(DiagnosticsCommand, AFolderThatCannotBeMadeIsAnIoFailure) {
  // A plain file sits where the destination's parent folder would have to be, so the folder cannot
  // be made.
  write_file(archive.scratch("blocked"), "a file where a folder should be");
  archive.shell().queue_answer(archive.scratch("blocked/diagnostics.json"));
  const CommandReply reply = archive.call("export_diagnostics");
  ASSERT_EQ(reply.kind, ReplyKind::Failure) << reply.body;
  EXPECT_EQ(failure_object(reply)["code"], "IO");
  // The message names the folder that failed, so the user can tell which part of the chosen path
  // is the trouble.
  EXPECT_NE(failure_object(reply)["message"].get<std::string>().find(archive.scratch("blocked")), std::string::npos);
  EXPECT_EQ(read_file(archive.scratch("blocked")), "a file where a folder should be");
}

}  // namespace
}  // namespace kelvoran
