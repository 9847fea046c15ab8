/*
 * Checks that a container report survives being written as JSON text and read back, and that the
 * reader turns away text that is not such a report. Each test starts from full_report(), which
 * fills the optional fields, so one change made to its JSON is the one reason for a different
 * outcome. The round trip compares whole reports, and the written text is also checked on its own,
 * so that a mistake shared by writer and reader still shows.
 */
#include <gtest/gtest.h>

#include "archaeology/container/container_report_json.hpp"
#include "archaeology/container/container_report_reader.hpp"

namespace kelvoran {
namespace {

// Several numbers sit near limits, where a narrower type would lose them: the byte size needs more
// than 32 bits, the width more than a signed 32-bit integer holds, and 255 is the largest bit
// depth the reader takes, since 256 is refused below. declared_alpha is set to false, which must
// stay distinct from unset, and 0.125 is exact in binary, so it prints as written.
ContainerReport full_report() {
  ContainerReport r = new_container_report(ContainerFormat::WEB_P, 123456789012ull);
  r.width = 4000000000u;
  r.height = 7;
  r.bit_depth = 255;
  r.colour_model = "YCbCr";
  r.declared_alpha = false;
  r.interlaced = true;
  r.animated = true;
  r.frame_count = 3;
  r.compression = "VP8 LOSSY";
  r.jpeg_quantisation = JpegQuantisation{3688, 2, 50, 0.125, "4:2:0"};
  r.icc_profile = "embedded ICC profile";
  r.has_xmp = r.has_iptc = r.has_exif = r.has_gps = r.embedded_thumbnail = true;
  r.records = {{"EXIF", "Camera make", "Canon"}, {"XMP", "Title", "\xE2\x80\xA6"}};
  r.notes = {"One note."};
  r.truncated = true;
  return r;
}

TEST(ContainerReportJson, WritesTheKeysInOrderAndReadsBackTheSameReport) {
  const ContainerReport report = full_report();
  const std::string text = write_container_report(report);
  // Eighty characters reach to the seventh digit of the width 4000000000, so the exact spelling
  // and order of the first keys are fixed, not just their parsed values.
  EXPECT_EQ(text.substr(0, 80), R"({"format":"WEB_P","format_label":"WEBP","byte_size":123456789012,"width":4000000)");
  const Json parsed = Json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  // This order is not alphabetical, so the check holds only while Json keeps keys in the order
  // they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_label", "byte_size", "width", "height", "bit_depth",
                                            "colour_model", "declared_alpha", "interlaced", "animated", "frame_count",
                                            "compression", "jpeg_quantisation", "icc_profile", "has_xmp", "has_iptc",
                                            "has_exif", "has_gps", "embedded_thumbnail", "records", "notes",
                                            "truncated"}));
  EXPECT_EQ(parsed["jpeg_quantisation"].dump(),
            R"({"luminance_sum":3688,"table_count":2,"estimated_quality":50,"fit_deviation":0.125,"subsampling":"4:2:0"})");
  EXPECT_EQ(parsed["records"][0].dump(), R"({"group":"EXIF","key":"Camera make","value":"Canon"})");
  auto back = read_container_report(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, report);

  const ContainerReport empty = new_container_report(ContainerFormat::UNRECOGNISED, 5000);
  auto empty_back = read_container_report(write_container_report(empty));
  ASSERT_TRUE(empty_back);
  EXPECT_EQ(*empty_back, empty);
  EXPECT_EQ(Json::parse(write_container_report(empty))["width"], nullptr);
}

TEST(ContainerReportJson, ReaderRefusesWhatIsNotAReport) {
  const Json good = container_report_json(full_report());
  auto with = [&](auto change) {
    Json j = good;
    change(j);
    return j.dump();
  };
  // A Json object holds one value per key, so the repeated key has to be spliced into the text;
  // the first match is the group of the first record.
  std::string nested_duplicate = good.dump();
  const std::string group = R"({"group":"EXIF",)";
  nested_duplicate.replace(nested_duplicate.find(group), group.size(), R"({"group":"EXIF","group":"EXIF",)");
  const struct {
    std::string name, text, reason;
  } refused[] = {
      {"unknown tag", with([](Json& j) { j["format"] = "HEIF"; }), "unknown variant `HEIF`"},
      {"label tag", with([](Json& j) { j["format"] = "WEBP"; }), "unknown variant `WEBP`"},
      {"missing boolean", with([](Json& j) { j.erase("has_gps"); }), "missing field `has_gps`"},
      {"missing records", with([](Json& j) { j.erase("records"); }), "missing field `records`"},
      {"missing record key", with([](Json& j) { j["records"][0].erase("key"); }), "missing field `key`"},
      {"missing quantisation sum", with([](Json& j) { j["jpeg_quantisation"].erase("luminance_sum"); }),
       "missing field `luminance_sum`"},
      {"wrong type", with([](Json& j) { j["width"] = "7"; }), "invalid type"},
      {"out of range", with([](Json& j) { j["bit_depth"] = 256; }), "invalid value"},
      {"negative size", with([](Json& j) { j["byte_size"] = -1; }), "invalid value"},
      {"note not a string", with([](Json& j) { j["notes"][0] = 1; }), "invalid type"},
      {"duplicate top key", R"({"format":"PNG",)" + good.dump().substr(1), "duplicate field `format`"},
      {"duplicate nested key", nested_duplicate, "duplicate field `group`"},
      {"trailing text", good.dump() + " x", "not JSON"},
      {"not JSON", "{", "not JSON"},
      {"not an object", "[]", "invalid type"},
  };
  // The reason is looked for inside the message, so the words around it may change without
  // breaking a case.
  for (const auto& c : refused) {
    auto read = read_container_report(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().display().find(c.reason), std::string::npos) << c.name << ": " << read.error().display();
  }
}

TEST(ContainerReportJson, AbsentOrNullNullableFieldsReadAsUnsetAndUnknownKeysAreSkipped) {
  Json j = container_report_json(full_report());
  // These nullable keys are removed outright, while jpeg_quantisation below is set to null; both
  // ways must read as unset. The booleans and the arrays stay in, as a missing has_gps or records
  // is refused.
  for (const char* key : {"width", "height", "bit_depth", "colour_model", "declared_alpha", "interlaced", "frame_count",
                          "compression", "icc_profile"}) {
    j.erase(key);
  }
  j["jpeg_quantisation"] = nullptr;
  j["added_later"] = {1, 2};
  auto read = read_container_report(j.dump());
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_FALSE(read->width || read->height || read->bit_depth || read->colour_model || read->declared_alpha ||
               read->interlaced || read->frame_count || read->compression || read->icc_profile ||
               read->jpeg_quantisation);
  EXPECT_EQ(read->records.size(), 2u);
}

}  // namespace
}  // namespace kelvoran
