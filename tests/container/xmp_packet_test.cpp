/*
 * Feeds XMP packets to the reader and checks which properties become records, in what order, and
 * when only a note is left. Most packets are inline text read straight into a report draft,
 * without a container around them. The last test has exiftool write XMP into a real JPEG and
 * compares the analyser's records with what exiftool reads back.
 */
#include "archaeology/exif/xmp_packet.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

// The format and the size of 1 only serve to open a draft; the packet is never placed in a JPEG.
// finish() is called on an rvalue, so the draft is used up.
ContainerReport read_packet(const std::string& packet) {
  ReportDraft draft(new_container_report(ContainerFormat::JPEG, 1));
  read_xmp_packet(testing::byte_span_of(packet), draft);
  return std::move(draft).finish();
}

// Records come in the reader's order, not the packet's: Model follows the title in the text but
// precedes it in the result. Make is skipped for the spaces around its equals sign, empty values
// give no record, and the title keeps its inner markup.
TEST(XmpPacket, TakesAttributesAndElementsInPropertyOrder) {
  const std::string packet =
      R"(<x:xmpmeta><rdf:Description xmp:CreatorTool="Tool  9" tiff:Make = "spaced" )"
      R"(xmp:ModifyDate="2020-01-01" xmp:CreateDate=""><dc:title><rdf:Alt><rdf:li xml:lang="x-default">)"
      R"(A title</rdf:li></rdf:Alt></dc:title><tiff:Model>  Cam  </tiff:Model><dc:creator></dc:creator>)"
      R"(<photoshop:History>)" + std::string(401, 'h') + R"(</photoshop:History></rdf:Description></x:xmpmeta>)";
  const ContainerReport report = read_packet(packet);
  EXPECT_EQ(report.records,
            (std::vector<MetadataRecord>{
                {"XMP", "Creator tool", "Tool  9"},
                {"XMP", "Modified", "2020-01-01"},
                {"XMP", "Camera model", "Cam"},
                {"XMP", "Title", R"(<rdf:Alt><rdf:li xml:lang="x-default">A title</rdf:li></rdf:Alt>)"},
            }));
  EXPECT_TRUE(report.notes.empty());
}

TEST(XmpPacket, TextBetweenTakesOnlyTheFirstOccurrence) {
  EXPECT_EQ(text_between("a<b> x </b><b>y</b>", "<b>", "</b>"), "x");
  // A blank first match ends the search, even though a second pair holds "y".
  EXPECT_FALSE(text_between("a<b>  </b><b>y</b>", "<b>", "</b>"));
  EXPECT_FALSE(text_between("a<b>x", "<b>", "</b>"));
  EXPECT_FALSE(text_between("x</b>", "<b>", "</b>"));
  EXPECT_EQ(text_between("<b>" + std::string(400, 'q') + "</b>", "<b>", "</b>"), std::string(400, 'q'));
}

TEST(XmpPacket, APacketThatIsNotUtf8GivesOnlyTheNote) {
  // The byte 0xFF never occurs in UTF-8, and it discards the well-formed attribute before it too.
  const ContainerReport report = read_packet("xmp:CreatorTool=\"T\" \xFF");
  EXPECT_TRUE(report.records.empty());
  EXPECT_EQ(report.notes, std::vector<std::string>{"An XMP packet is present but is not valid UTF-8."});
}

TEST(XmpPacket, AgreesWithExiftoolOnAWrittenFile) {
  testing::TempDir dir;
  const std::string base = dir.sub("b.ppm"), jpeg = dir.sub("x.jpg");
  testing::tool_output(testing::magick() + " -size 8x8 xc:gray -depth 8 ppm:" + base);
  testing::tool_output("cjpeg " + base + " > " + jpeg);
  testing::tool_output("exiftool -q -overwrite_original '-XMP-xmp:CreatorTool=Maker 2' '-XMP-dc:Title=Sea view' "
                       "-XMP-tiff:Make=Nikon " + jpeg);
  const Json tool = testing::exiftool_json(jpeg);
  const ContainerReport report = testing::analyse_file(jpeg);
  EXPECT_TRUE(report.has_xmp);
  EXPECT_EQ(testing::record_value(report, "XMP", "Creator tool"), tool["CreatorTool"].get<std::string>());
  EXPECT_EQ(testing::record_value(report, "XMP", "Camera make"), tool["Make"].get<std::string>());
  const std::string title = testing::record_value(report, "XMP", "Title");
  // The record keeps the markup around the title, so the text is looked for between a closing and
  // an opening bracket.
  EXPECT_NE(title.find(">" + tool["Title"].get<std::string>() + "<"), std::string::npos) << title;
}

}  // namespace
}  // namespace kelvoran
