// Files, file histories, version details, previews and media descriptors.
#include "replay/version_details.hpp"

#include <gtest/gtest.h>

#include "history_builder.hpp"
#include "store/object_store.hpp"
#include "support/temp_dir.hpp"
#include "support/test_archive.hpp"

namespace kelvoran {
namespace {

using testing::EventRow;
using testing::hash_of;

// Checks what is read about single files and versions when the database row and the object file
// agree, and when they do not. The fixture puts bytes straight into the object store under their
// hash and then writes the row, while cases that call the builder directly leave a row without its
// bytes. The readers look versions up by id, so several can share one file and one instant. An
// unknown version or file id is an error, but missing bytes are an ordinary result that says so.
// The JSON checks compare key names in their written order.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

class VersionDetails : public ::testing::Test {
 protected:
  // The members are initialised in the order they are declared, and each needs an earlier one: the
  // builder and the store need the archive, the project needs the builder, and the file needs the
  // project.
  testing::TestArchive archive;
  testing::HistoryBuilder build{archive.db()};
  ObjectStore store{archive.paths().objects, archive.paths().objects + "/.tmp"};
  std::string project = build.project("p");
  std::string file = build.file(project, {.path = "notes/a.txt", .created_at = 10});

  // A stored version whose object file holds `bytes`.
  std::string version_with(const std::string& bytes, const std::string& ext = "txt") {
    // The hash is taken from the real bytes, so the row and the object's place in the store agree.
    const std::string hash = sha256_hex(bytes);
    auto path = object_path(store.root(), hash);
    EXPECT_TRUE(path);
    // The object's path may lie in a folder that does not exist yet, and writing the file does not
    // get a chance to succeed without it.
    std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
    testing::write_file(*path, bytes);
    // The mime type stays text/plain whatever extension is passed, so a case with another
    // extension has a row whose two hints disagree.
    return build.snapshot(file, hash, 20, static_cast<int64_t>(bytes.size()), true, ext, "text/plain");
  }

  SnapshotPreview preview(const std::string& id, uint64_t limit = 524'288) {
    auto p = snapshot_preview(archive.db(), store, id, limit);
    EXPECT_TRUE(p) << p.error().display();
    // A failed preview is recorded above and the caller goes on with a default one, so its own
    // checks fail too instead of the test stopping here.
    return p ? *p : SnapshotPreview{};
  }
};

TEST_F(VersionDetails, PreviewsAtTheLimitOfHalfAMebibyte) {
  struct Case {
    std::string bytes;
    PreviewKind kind;
    bool truncated;
    size_t text_size;
  };
  // 524,287 letters and a two-byte character make 524,289 bytes. Cut at 524,288, the text ends in
  // a lone 0xC3, which is not valid UTF-8, so the preview is binary as well as truncated.
  std::string straddling(524'287, 'a');
  straddling += "\xC3\xA9";  // byte 524,288 opens a two-byte character
  std::string nul_late(10'000, 'x');
  // Only the first 8000 bytes, indexes 0 to 7999, are searched for a zero. One at 8000 leaves the
  // version text, while one at 7999 makes it binary.
  nul_late[8000] = '\0';
  std::string nul_early(10'000, 'x');
  nul_early[7999] = '\0';
  // A version of exactly the limit is whole and one byte more is cut. Empty content counts as
  // text, with a text that is present but empty. The PNG signature opens with 0x89, which cannot
  // start a UTF-8 character.
  const std::vector<Case> cases = {
      {std::string(524'288, 'a'), PreviewKind::TEXT, false, 524'288},
      {std::string(524'289, 'a'), PreviewKind::TEXT, true, 524'288},
      {straddling, PreviewKind::BINARY, true, 0},
      {nul_late, PreviewKind::TEXT, false, 10'000},
      {nul_early, PreviewKind::BINARY, false, 0},
      {"", PreviewKind::TEXT, false, 0},
      {"\x89PNG\r\n\x1a\n\0\0", PreviewKind::BINARY, false, 0},
  };
  for (const auto& c : cases) {
    const auto p = preview(version_with(c.bytes));
    EXPECT_EQ(p.kind, c.kind) << c.bytes.size();
    EXPECT_EQ(p.truncated, c.truncated) << c.bytes.size();
    // Available means that the bytes could be read, so it holds for binary versions too.
    EXPECT_TRUE(p.available);
    // The size is that of the whole version, not of the part shown: the case of 524,289 bytes
    // reports 524,289 beside a text of 524,288.
    EXPECT_EQ(p.size, static_cast<int64_t>(c.bytes.size()));
    if (c.kind == PreviewKind::TEXT) {
      ASSERT_TRUE(p.text);
      EXPECT_EQ(p.text->size(), c.text_size);
      EXPECT_EQ(*p.text, c.bytes.substr(0, c.text_size));
    } else {
      EXPECT_FALSE(p.text);
    }
  }
}

TEST_F(VersionDetails, APreviewWithAZeroCharacterIsWrittenAsJson) {
  // The zero sits at index 8000, just past the part searched for zeros, so the version counts as
  // text and the zero reaches the JSON, where it has to be written as an escape.
  std::string bytes(8001, 'y');
  bytes[8000] = '\0';
  const Json j = serialize_snapshot_preview(preview(version_with(bytes)));
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"snapshot_id", "content_hash", "size", "mime_type", "kind", "text",
                                                  "truncated", "available"}));
  EXPECT_EQ(j["kind"], "TEXT");
  EXPECT_NE(dump_json(j).find("\\u0000"), std::string::npos);
}

TEST_F(VersionDetails, VersionsWithoutTheirBytesAreUnavailableButStillCounted) {
  // Only a hash is made here and no object is written, so neither of the two versions sharing it
  // has bytes in the store.
  const auto hash = hash_of("big");
  const auto not_kept = build.snapshot(file, hash, 30, 9, false, "png");
  const auto other = build.file(project, {.path = "b.png", .created_at = 10});
  build.snapshot(other, hash, 31, 9, true, "png");  // stored, but no object file

  const auto p = preview(not_kept);
  EXPECT_EQ(p.kind, PreviewKind::UNAVAILABLE);
  EXPECT_FALSE(p.available);
  EXPECT_FALSE(p.truncated);
  EXPECT_FALSE(p.text);

  auto media = snapshot_media(archive.db(), store, not_kept);
  ASSERT_TRUE(media);
  EXPECT_FALSE(media->renderable);
  // The object file is missing as well, but the reason given is the row's own: the content was
  // never kept.
  EXPECT_EQ(media->unavailable_reason, "This version was recorded without retaining its content.");

  auto detail = snapshot_detail(archive.db(), store, not_kept);
  ASSERT_TRUE(detail);
  EXPECT_FALSE(detail->available);
  // References are rows with the same hash. The unstored version counts, and so does the stored
  // one whose object is gone.
  EXPECT_EQ(detail->reference_count, 2);
}

TEST_F(VersionDetails, AMissingObjectFileIsAReasonNotAnError) {
  // The row says stored while the store has no such object. The call still succeeds and puts the
  // finding in the descriptor.
  const auto id = build.snapshot(file, hash_of("gone"), 30, 9, true, "png");
  auto media = snapshot_media(archive.db(), store, id);
  ASSERT_TRUE(media);
  // The kind is known without the bytes, so a version that cannot be shown still says what it was.
  EXPECT_EQ(media->kind, MediaKind::RASTER);
  EXPECT_FALSE(media->renderable);
  EXPECT_FALSE(media->url);
  EXPECT_EQ(media->unavailable_reason, "The stored content for this version is missing from the object store.");
  EXPECT_EQ(preview(id).kind, PreviewKind::UNAVAILABLE);
}

TEST_F(VersionDetails, RasterVersionsGetMediaUrlsAndTextVersionsDoNot) {
  // The row's mime type is text/plain here, so RASTER cannot have come from that.
  const auto png = version_with("\x89PNG fake", "png");
  auto media = snapshot_media(archive.db(), store, png);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->kind, MediaKind::RASTER);
  EXPECT_TRUE(media->renderable);
  // Both addresses end in the version's id rather than its content hash.
  EXPECT_EQ(media->url, "kelvoran://localhost/snapshot/" + png);
  EXPECT_EQ(media->thumb_url, "kelvoran://localhost/thumb/card/" + png);
  EXPECT_FALSE(media->unavailable_reason);
  const Json j = serialize_media_descriptor(*media);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"snapshot_id", "kind", "renderable", "url", "thumb_url", "size",
                                                  "mime_type", "extension", "unavailable_reason"}));

  auto text = snapshot_media(archive.db(), store, version_with("hello", "txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, MediaKind::TEXT);
  EXPECT_FALSE(text->renderable);
  EXPECT_FALSE(text->url);
  EXPECT_FALSE(text->thumb_url);
  // Text is not renderable as media, but that is no failure, so no reason is given; a reason
  // appears only when the content itself cannot be had.
  EXPECT_FALSE(text->unavailable_reason);
}

TEST_F(VersionDetails, ReferenceCountsCountEveryProject) {
  const auto other_project = build.project("q");
  const auto other = build.file(other_project, {.path = "c.png", .created_at = 1});
  const auto a = build.snapshot(file, hash_of("same"), 1);
  // A second version of the same file adds to the count like one in another project: two here and
  // one in q make three.
  build.snapshot(file, hash_of("same"), 2);
  build.snapshot(other, hash_of("same"), 3);
  auto detail = snapshot_detail(archive.db(), store, a);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->reference_count, 3);
  EXPECT_EQ(detail->file.id, file);
  const Json j = serialize_snapshot_detail(*detail);
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"id", "file_id", "content_hash", "size", "mime_type", "extension",
                                                  "stored", "captured_at", "created_at", "file", "reference_count",
                                                  "available"}));
}

TEST_F(VersionDetails, UnknownIdsAreNotFound) {
  auto detail = snapshot_detail(archive.db(), store, "snp_nothing");
  ASSERT_FALSE(detail);
  EXPECT_EQ(detail.error().display(), "snapshot snp_nothing not found");
  // The small limit plays no part, since the row is looked for before any bytes are cut.
  EXPECT_EQ(snapshot_preview(archive.db(), store, "snp_nothing", 10).error().display(), "snapshot snp_nothing not found");
  EXPECT_EQ(snapshot_media(archive.db(), store, "snp_nothing").error().display(), "snapshot snp_nothing not found");
  EXPECT_EQ(file_history(archive.db(), "fil_nothing").error().display(), "file fil_nothing not found");
}

TEST_F(VersionDetails, FileHistoryListsVersionsAndEventsOldestFirst) {
  const auto bare = build.file(project, {.path = "bare.png", .created_at = 5});
  // A file without versions or events is found and has two empty lists, unlike an unknown id.
  auto empty = file_history(archive.db(), bare);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->snapshots.empty());
  EXPECT_TRUE(empty->events.empty());

  // The later version is written first, so the order in which rows were inserted would put s2 at
  // the front.
  const auto s2 = build.snapshot(file, hash_of("2"), 200);
  const auto s1 = build.snapshot(file, hash_of("1"), 100);
  build.event(project, file, {.type = EventType::MODIFY, .at = 200, .new_path = "notes/a.txt", .snapshot_id = s2});
  build.event(project, file, {.type = EventType::RENAME, .at = 150, .previous_path = "a.txt", .new_path = "notes/a.txt"});
  build.event(project, file, {.type = EventType::CREATE, .at = 100, .new_path = "a.txt", .snapshot_id = s1});
  auto history = file_history(archive.db(), file);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->snapshots.size(), 2u);
  EXPECT_EQ(history->snapshots[0].id, s1);
  ASSERT_EQ(history->events.size(), 3u);
  // By time the events are the creation at 100, the rename at 150 and the change at 200, which
  // puts the rename in the middle.
  EXPECT_EQ(history->events[1].event_type, EventType::RENAME);
  EXPECT_EQ(history->events[1].previous_path, "a.txt");
  EXPECT_EQ(keys_of(serialize_file_history(*history)), (std::vector<std::string>{"file", "snapshots", "events"}));
}

TEST_F(VersionDetails, ProjectFilesListLiveAndDeletedWithoutRegardToCase) {
  build.file(project, {.path = "B.png", .created_at = 1});
  build.file(project, {.path = "c.png", .created_at = 1, .status = "DELETED"});
  auto files = project_files(archive.db(), project);
  ASSERT_TRUE(files);
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.current_path);
  // The third path is the fixture's own file.
  EXPECT_EQ(paths, (std::vector<std::string>{"B.png", "c.png", "notes/a.txt"}));
  EXPECT_EQ((*files)[1].status, FileStatus::DELETED);
  // An unknown project gives an empty list rather than an error, unlike the lookups of a single
  // file or version.
  EXPECT_TRUE(project_files(archive.db(), "prj_nothing")->empty());
}

}  // namespace
}  // namespace kelvoran
