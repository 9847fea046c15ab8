// The survey of source folders on a started archive: real folders and image files made in the
// test, the survey_sources command and its progress events, cancel_survey.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/image/image_codec.hpp"
#include "analysis/image/image_resize.hpp"
#include "generated_scene.hpp"
#include "image_fixtures.hpp"
#include "support/started_archive.hpp"

namespace kelvoran::testing {
namespace {

struct SurveySources : ::testing::Test {
  StartedArchive archive;

  std::string import(const std::string& bytes, const std::string& name = "subject.png") {
    const std::string path = archive.make_folder("outside") + "/" + name;
    write_file(path, bytes);
    return archive.call_ok("import_artifact", {{"path", path}})["id"].get<std::string>();
  }
  Json survey(const std::string& artifact_id, const std::vector<std::string>& roots) {
    return archive.call_ok("survey_sources", {{"artifactId", artifact_id}, {"roots", roots}});
  }
  std::vector<Json> progress_events() {
    std::vector<Json> out;
    for (const auto& event : archive.shell().events()) {
      if (event.name == "kelvoran://survey-progress") out.push_back(Json::parse(event.payload));
    }
    return out;
  }
};

DecodedImage decoded(const std::string& bytes) {
  auto image = decode_image(byte_span(bytes));
  EXPECT_TRUE(image);
  return image ? *image : DecodedImage{};
}

std::string encoded_png(const DecodedImage& image) {
  auto png = encode_png(image);
  EXPECT_TRUE(png);
  return png ? *png : std::string();
}

TEST_F(SurveySources, AResizedCopyInAFolderIsFoundAndTheSweepAccountsForEveryFile) {
  const std::string original = png_file(scene_image(240, 180, 3));
  const std::string subject = import(original);
  const std::string root = archive.make_folder("sources");
  write_file(root + "/smaller.png", encoded_png(resize_triangle(decoded(original), 120, 90)));
  write_file(root + "/unrelated.png", png_file(scene_image(200, 200, 99)));
  write_file(root + "/notes.txt", "not an image");
  write_file(root + "/empty.png", "");

  const Json report = survey(subject, {root});
  const Json& sweep = report["sweep"];
  EXPECT_EQ(report["subject"]["id"], subject);
  EXPECT_EQ(sweep["roots"], Json::array({root}));
  EXPECT_EQ(sweep["files_seen"], 4);
  EXPECT_EQ(sweep["files_opened"], 2);
  EXPECT_EQ(sweep["files_fingerprinted"], 2);
  EXPECT_EQ(sweep["skipped_by_extension"], 1);
  EXPECT_EQ(sweep["truncated"], false);
  EXPECT_EQ(sweep["cancelled"], false);
  ASSERT_GE(report["findings"].size(), 1u) << report.dump();
  const Json& finding = report["findings"][0];
  EXPECT_EQ(finding["candidate"]["display_name"], "smaller.png");
  EXPECT_EQ(finding["relation"], "RESIZED_FROM") << finding["summary"];
  EXPECT_EQ(finding["relation_label"], "RESIZED_FROM");
  EXPECT_TRUE(finding["relation_id"].is_string());
  EXPECT_EQ(report["results_note"], nullptr);
  EXPECT_EQ(report["analysis_version"], 1);
}

}  // namespace
}  // namespace kelvoran::testing
