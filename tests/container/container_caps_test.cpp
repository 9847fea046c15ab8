/*
 * Checks the parts of analyse_container that hold across formats: detection by leading bytes, the
 * closing note on unread bytes, and the caps on records and notes. Inputs are built in memory,
 * mostly from PNG chunks, so each test controls how many records and notes arise. The span's
 * length and the stated file size are separate arguments, and the tests set them apart to see
 * which one a note depends on.
 */
#include <gtest/gtest.h>

#include "archaeology/container/container_analysis.hpp"
#include "archaeology/container/container_report_json.hpp"
#include "png_bytes.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using namespace testing;

// Near misses sit beside the matches, such as seven of PNG's eight signature bytes. The TIFF
// strings carry an explicit length because a plain literal would end at its zero byte.
TEST(ContainerAnalysis, DetectsEachFormatByItsLeadingBytes) {
  const struct {
    std::string bytes;
    ContainerFormat format;
  } cases[] = {
      {kPngSignature, ContainerFormat::PNG},
      {kPngSignature.substr(0, 7), ContainerFormat::UNRECOGNISED},
      {"\xFF\xD8\xFF", ContainerFormat::JPEG},
      {"\xFF\xD8", ContainerFormat::UNRECOGNISED},
      {"GIF87a", ContainerFormat::GIF},
      {"GIF88a", ContainerFormat::UNRECOGNISED},
      {"RIFF0000WEBP", ContainerFormat::WEB_P},
      {"RIFF0000WAVE", ContainerFormat::UNRECOGNISED},
      {"BM", ContainerFormat::BMP},
      {std::string("II*\0", 4), ContainerFormat::TIFF},
      {std::string("MM\0*", 4), ContainerFormat::TIFF},
      {std::string("II\0*", 4), ContainerFormat::UNRECOGNISED},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_container_format(byte_span_of(c.bytes)), c.format) << c.bytes;
}

TEST(ContainerAnalysis, NoBytesGiveAnUnrecognisedReport) {
  const ContainerReport r = analyse_container({}, 5000);
  EXPECT_EQ(r.format, ContainerFormat::UNRECOGNISED);
  EXPECT_EQ(r.format_label, "UNRECOGNISED");
  EXPECT_EQ(r.byte_size, 5000u);
  EXPECT_EQ(r.notes, std::vector<std::string>{"The leading bytes match no image format KELVORAN knows."});
  EXPECT_FALSE(r.truncated);
  EXPECT_TRUE(r.records.empty());
}

TEST(ContainerAnalysis, AHeadOfALargerFileSaysSoLast) {
  std::string head = kPngSignature + png_chunk("IHDR", std::string(13, '\0')) + png_chunk("eXIf", "XX");
  // The chunk claims 1048576 data bytes, as many as the whole head holds, so it must run past the
  // end and set truncated.
  head += be32_bytes(1048576) + "IDAT";
  head.resize(1048576, 'd');
  const ContainerReport r = analyse_container(byte_span_of(head), 3000000);
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes.back(), "Only the first 1048576 of 3000000 bytes were read; anything beyond that is not described.");
  EXPECT_TRUE(r.truncated);
  // A small file given whole, or a head smaller than the import's, says nothing of the kind.
  EXPECT_EQ(analyse_container(byte_span_of(head.substr(0, 1000)), 3000000).notes.size(), 1u);
  EXPECT_EQ(analyse_container(byte_span_of(head), head.size()).notes.size(), 1u);
}

TEST(ContainerAnalysis, RecordsAndNotesAreCapped) {
  // Each "XX" EXIF chunk yields one note. Of 100000 records 1000 are kept, and of 150 notes 100;
  // the omission note and the size note come on top, making 102.
  std::string file = kPngSignature + png_ihdr(1, 1, 8, 2);
  for (int i = 0; i < 100000; ++i) file += png_chunk("tEXt", std::string("k\0v", 3));
  for (int i = 0; i < 150; ++i) file += png_chunk("eXIf", "XX");
  const ContainerReport r = analyse_container(byte_span_of(file), file.size() + 10);
  EXPECT_EQ(r.records.size(), 1000u);
  ASSERT_EQ(r.notes.size(), 102u);
  EXPECT_EQ(r.notes[100], "99000 further records and 50 further notes were omitted.");
  EXPECT_EQ(r.notes[101], "Only the first " + std::to_string(file.size()) + " of " + std::to_string(file.size() + 10) +
                              " bytes were read; anything beyond that is not described.");
  EXPECT_LT(write_container_report(r).size(), 100000u);
}

}  // namespace
}  // namespace kelvoran
