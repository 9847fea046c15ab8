// A key given twice, through the dispatcher on a started archive: every key a command reads,
// at the top of its arguments or inside an argument object, is refused when repeated, before
// the command does anything; repeats of keys no reader reads stay ignored.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/started_archive.hpp"

namespace kelvoran {
namespace {

using testing::describe_reply;
using testing::StartedArchive;

// An archive holding one project (its watcher stopped, so its row holds still), one stored
// object and one preservation set keeping it.
struct Holdings {
  StartedArchive archive;
  std::string project_id;
  std::string hash;
  std::string set_id;

  Holdings() {
    const Json created =
        archive.call_ok("create_project", {{"name", "Photos"}, {"rootPath", archive.make_folder("photos")}});
    project_id = created["project"]["id"];
    archive.call_ok("stop_watching", {{"projectId", project_id}});
    hash = archive.put_object("kept content");
    const Json preserved = archive.call_ok(
        "preserve_content", {{"contentHashes", {hash}}, {"label", "Kept"}, {"completeness", "AVAILABLE_MEMBERS"}});
    set_id = preserved["set"]["id"];
  }

  // What the archive holds, as the page reads it.
  Json standing() {
    return Json{{"projects", archive.call_ok("list_projects")},
                {"preservations", archive.call_ok("list_preservations")},
                {"holding", archive.call_ok("preservations_holding", {{"contentHash", hash}})},
                {"policy", archive.call_ok("get_retention_policy")}};
  }
};

TEST(RepeatedKeys, AKeyACommandReadsIsRefusedWhenRepeatedAndNothingIsDone) {
  Holdings h;
  const std::string other_folder = h.archive.make_folder("other");
  struct Case {
    const char* command;
    std::string args;  // JSON text: a repeated key cannot be built as a Json value
    std::string key;   // the argument named in the refusal
    std::string field;
  };
  const Case cases[] = {
      // Top-level keys, required and optional.
      {"release_preservation", fmt::format(R"({{"id":0,"id":"{}"}})", h.set_id), "id", "id"},
      {"release_preservation", fmt::format(R"({{"id":"{0}","id":"{0}"}})", h.set_id), "id", "id"},
      {"get_project", fmt::format(R"({{"projectId":"{}","projectId":"prj_other"}})", h.project_id), "projectId",
       "projectId"},
      {"rename_project", fmt::format(R"({{"projectId":"{}","name":"A","name":"B"}})", h.project_id), "name", "name"},
      {"delete_project", fmt::format(R"({{"projectId":"{0}","projectId":"{0}"}})", h.project_id), "projectId",
       "projectId"},
      {"create_project", fmt::format(R"({{"name":"N","rootPath":"{0}","rootPath":"{0}"}})", other_folder),
       "rootPath", "rootPath"},
      {"get_project_events", fmt::format(R"({{"projectId":"{}","limit":null,"limit":5}})", h.project_id), "limit",
       "limit"},
      // Keys inside argument objects.
      {"withdraw_custody", fmt::format(R"({{"target":{{"kind":"PRESERVATION","id":"prs_none","id":"{}"}}}})", h.set_id),
       "target", "id"},
      {"withdraw_custody", fmt::format(R"({{"target":{{"kind":"SNAPSHOT","kind":"PRESERVATION","id":"{}"}}}})", h.set_id),
       "target", "kind"},
      {"preserve_content",
       fmt::format(R"({{"contentHashes":["{}"],"label":"L","completeness":{{"AVAILABLE_MEMBERS":null,"AVAILABLE_MEMBERS":null}}}})",
                   h.hash),
       "completeness", "AVAILABLE_MEMBERS"},
      {"preserve_continuity_path",
       fmt::format(R"({{"selection":{{"nodes":[],"nodes":["{}"]}},"completeness":"AVAILABLE_MEMBERS"}})", h.hash),
       "selection", "nodes"},
      {"apply_retention", R"({"policy":{"KEEP_DAYS":3650,"KEEP_DAYS":0}})", "policy", "KEEP_DAYS"},
      {"collect_garbage", R"({"dryRun":true,"dryRun":false})", "dryRun", "dryRun"},
      {"verify_integrity",
       fmt::format(R"({{"scope":{{"kind":"OBJECT","content_hash":"{0}","content_hash":"{0}"}}}})", h.hash), "scope",
       "content_hash"},
      {"explain_claim", fmt::format(R"({{"claim":{{"kind":"ANCHOR","kind":"RELATION","content_hash":"{}"}}}})", h.hash),
       "claim", "kind"},
      {"trace_continuity",
       fmt::format(R"({{"artifactId":"art_x","scope":{{"kind":"PROJECTS","projects":[],"projects":["{}"]}}}})",
                   h.project_id),
       "scope", "projects"},
      {"search_history", fmt::format(R"({{"query":{{"project_id":"{}","text":"a","text":"b"}}}})", h.project_id),
       "query", "text"},
  };
  const Json before = h.standing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const CommandReply reply = h.archive.call_raw(c.command, c.args);
    EXPECT_EQ(reply.kind, ReplyKind::PlainText) << describe_reply(reply);
    EXPECT_EQ(reply.body,
              fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", c.key, c.command, c.field));
  }
  EXPECT_EQ(h.standing(), before);
}

TEST(RepeatedKeys, RepeatsOfKeysNoReaderReadsStayIgnored) {
  Holdings h;
  const Json project =
      Json::parse(h.archive.call_raw("get_project", fmt::format(R"({{"projectId":"{}","x":1,"x":2}})", h.project_id)).body);
  EXPECT_EQ(project["id"], h.project_id);
  // A HELD scope reads no content_hash, so its repeats are not looked at.
  const CommandReply held =
      h.archive.call_raw("verify_integrity", R"({"scope":{"kind":"HELD","content_hash":1,"content_hash":2}})");
  EXPECT_EQ(held.kind, ReplyKind::Success) << describe_reply(held);
  const CommandReply route = h.archive.call_raw(
      "preserve_continuity_path",
      fmt::format(R"({{"selection":{{"nodes":["{}","{}"],"note":1,"note":2}},"completeness":"AVAILABLE_MEMBERS"}})",
                  h.hash, std::string(64, 'b')));
  EXPECT_EQ(route.kind, ReplyKind::Success) << describe_reply(route);
  const CommandReply released =
      h.archive.call_raw("release_preservation", fmt::format(R"({{"id":"{}","x":0,"x":1}})", h.set_id));
  EXPECT_EQ(released.kind, ReplyKind::Success) << describe_reply(released);
  EXPECT_EQ(released.body, "true");
}

}  // namespace
}  // namespace kelvoran
