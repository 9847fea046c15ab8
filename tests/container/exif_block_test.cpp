/*
 * Runs the EXIF reader over TIFF blocks built in memory and compares the records, notes and flags
 * it adds to a report. Blocks are built from the inside out: a directory is added before the one
 * that points to it, because its offset is needed there, and set_first_directory() links the
 * outermost one. read_block() hands the bytes straight to read_exif_block(), with no container
 * around them. Damaged or looping blocks must still give a report with the entries that could be
 * read. The last test compares a real JPEG with exiftool's reading and needs exiftool, cjpeg and
 * ImageMagick installed.
 */
#include "archaeology/exif/exif_block.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "archaeology/container/printable_text.hpp"
#include "archaeology/exif/exif_value.hpp"
#include "support/temp_dir.hpp"
#include "tiff_builder.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using testing::TiffBuilder;

ContainerReport read_block(const std::string& bytes) {
  ReportDraft draft(new_container_report(ContainerFormat::JPEG, bytes.size()));
  read_exif_block(testing::byte_span_of(bytes), draft);
  return std::move(draft).finish();
}

// The notes are compared word for word, so a change of wording in the reader has to be made here
// too.
const char* const kOrderNote = "An EXIF block is present but its byte-order mark is not readable.";
const char* const kMagicNote = "An EXIF block is present but its TIFF magic number is wrong.";
const char* const kHeaderNote = "The EXIF header ends before its first directory offset.";
const char* const kPastNote = "An EXIF directory offset points past the block.";
const char* const kChainNote = "The EXIF directory chain was longer than KELVORAN will follow.";

// The header is checked in the order of its bytes and the first failure ends the reading, so a
// single note results. "II" has a readable byte order but no magic number; the four bytes of
// "MM\0*" have both but no offset; the last case holds three of the offset's four bytes.
TEST(ExifBlock, ABrokenHeaderGivesOnlyItsNote) {
  const struct {
    std::string bytes;
    const char* note;
  } cases[] = {
      {"", kOrderNote},
      {"I", kOrderNote},
      {"IM*\0\x08\0\0\0", kOrderNote},
      {"XX", kOrderNote},
      {"II", kMagicNote},
      {std::string("II+\0\x08\0\0\0", 8), kMagicNote},  // a BigTIFF header
      {std::string("MM\0*", 4), kHeaderNote},
      {std::string("II*\0\x08\0\0", 7), kHeaderNote},
  };
  for (const auto& c : cases) {
    const ContainerReport report = read_block(c.bytes);
    EXPECT_EQ(report.notes, std::vector<std::string>{c.note}) << testing::byte_span_of(c.bytes).size();
    EXPECT_TRUE(report.records.empty());
  }
}

TEST(ExifBlock, ValuesAreWrittenAsTheirTexts) {
  // The same values must give the same texts in either byte order.
  for (bool little : {true, false}) {
    TiffBuilder b(little);
    // The sub-directory repeats the Software text of the main one. The expected list has it once,
    // so an equal record is not added twice.
    const std::uint32_t sub = b.add_directory({
        b.rationals(0x829A, {{1, 250}}),
        b.rationals(0x829D, {{28, 10}}),
        b.rationals(0x920A, {{50, 1}}),
        b.short_value(0xA001, 65535),
        b.short_value(0x8827, 400),
        b.ascii(0x0131, "same tool"),
        b.ascii(0x9003, "2024:01:02 03:04:05"),
    });
    // Spaces at the ends are trimmed and the control byte \x01 becomes a space. 300/7 is rounded
    // to four decimals, 42.8571, while whole numbers get none, and a zero denominator gives 0.
    // 4000000000 would turn negative in a signed 32-bit integer. Tag 0x1234 leaves no record.
    const std::uint32_t main = b.add_directory({
        b.ascii(0x010F, std::string("Canon   ")),
        b.ascii(0x0110, "  Model\x01Z  "),
        b.short_value(0x0112, 6),
        b.rationals(0x011A, {{300, 7}}),
        b.rationals(0x011B, {{72, 1}, {0, 0}, {5, 2}}),
        b.signed_short(0x0100, -5),
        b.long_value(0x0101, 4000000000u),
        b.ascii(0x0131, "same tool"),
        b.long_value(0x8769, sub),
        b.short_value(0x1234, 9),  // not a named tag
    });
    b.set_first_directory(main);
    const ContainerReport report = read_block(b.bytes());
    // Sorted by key and not by directory: Aperture comes from the sub-directory, yet stands before
    // Camera make from the main one.
    const std::vector<MetadataRecord> expected = {
        {"EXIF", "Aperture", "f/2.8"},
        {"EXIF", "Camera make", "Canon"},
        {"EXIF", "Camera model", "Model Z"},
        {"EXIF", "Captured", "2024:01:02 03:04:05"},
        {"EXIF", "Colour space", "uncalibrated"},
        {"EXIF", "Exposure time", "1/250 s"},
        {"EXIF", "Focal length", "50 mm"},
        {"EXIF", "Horizontal resolution", "42.8571"},
        {"EXIF", "ISO", "400"},
        {"EXIF", "Image height", "4000000000"},
        {"EXIF", "Image width", "-5"},
        {"EXIF", "Orientation", "6, rotated 90\xC2\xB0 clockwise"},
        {"EXIF", "Software", "same tool"},
        {"EXIF", "Vertical resolution", "72, 0, 2.5000"},
    };
    EXPECT_EQ(report.records, expected) << (little ? "II" : "MM");
    EXPECT_TRUE(report.notes.empty());
    EXPECT_FALSE(report.embedded_thumbnail || report.has_gps);
  }
}

TEST(ExifBlock, ValueTextsFollowTheirRules) {
  using R = std::vector<ExifRational>;
  // Two seconds are written with two decimals, where 1/250 stayed a fraction. A zero denominator
  // or a value that is not rational gives an empty text.
  EXPECT_EQ(format_exposure_time(R{{2, 1}}), "2.00 s");
  EXPECT_EQ(format_exposure_time(R{{1, 0}}), "");
  EXPECT_EQ(format_exposure_time(ExifValue(std::int64_t{3})), "");
  // An unknown orientation keeps its number in the text, but one stored as a string gives nothing.
  EXPECT_EQ(describe_orientation(ExifValue(std::int64_t{9})), "9, unrecognised");
  EXPECT_EQ(describe_orientation(ExifValue(std::string("6"))), "");
  EXPECT_EQ(format_colour_space(ExifValue(std::int64_t{2})), "2");
  EXPECT_EQ(format_colour_space(ExifValue(std::int64_t{1})), "sRGB");
  EXPECT_EQ(format_exif_value(R{}), "");
  EXPECT_EQ(format_exif_value(R{{-7, 2}, {-6, -3}}), "-3.5000, 2");
  // Degrees, minutes and seconds must all be present. A zero denominator counts as 0, so the next
  // line works out as 10 + 0/60 + 36/3600 = 10.01.
  EXPECT_FALSE(gps_degrees(R{{1, 1}, {2, 1}}));
  EXPECT_EQ(*gps_degrees(R{{10, 1}, {30, 0}, {36, 1}}), 10.01);
}

TEST(ExifBlock, GpsDirectoryGivesCoordinates) {
  TiffBuilder b;
  // 33 + 51/60 + 31.2/3600 = 33.85867, made negative by the reference "S"; 151 + 12/60 + 36/3600 =
  // 151.21 stays positive for "E".
  const std::uint32_t gps = b.add_directory({
      b.ascii(1, "S"),
      b.rationals(2, {{33, 1}, {51, 1}, {3120, 100}}),
      b.ascii(3, "E"),
      b.rationals(4, {{151, 1}, {12, 1}, {36, 1}}),
  });
  const std::uint32_t main = b.add_directory({b.long_value(0x8825, gps)});
  b.set_first_directory(main);
  const ContainerReport report = read_block(b.bytes());
  EXPECT_TRUE(report.has_gps);
  EXPECT_EQ(report.records, (std::vector<MetadataRecord>{{"LOCATION", "Coordinates", "-33.85867, 151.21000"}}));

  TiffBuilder two;
  const std::uint32_t short_gps = two.add_directory({
      two.rationals(2, {{33, 1}, {51, 1}}),
      two.rationals(4, {{151, 1}, {12, 1}, {36, 1}}),
  });
  two.set_first_directory(two.add_directory({two.long_value(0x8825, short_gps)}));
  // The latitude lacks its seconds, so no coordinates are written, yet has_gps is still set: it
  // tells that a GPS directory is linked, not that a position was read.
  const ContainerReport partial = read_block(two.bytes());
  EXPECT_TRUE(partial.has_gps);
  EXPECT_TRUE(partial.records.empty());
}

TEST(ExifBlock, DirectoryLoopsAndLongChainsEnd) {
  TiffBuilder self;
  // The directory's own offset, worked out before it is added: the builder's end, rounded up to an
  // even offset as TIFF asks of directories. Its next link then leads back to itself.
  const std::uint32_t at = self.end() % 2 ? self.end() + 1 : self.end();
  self.set_first_directory(self.add_directory({self.ascii(0x010F, "Loop")}, at));
  const ContainerReport looped = read_block(self.bytes());
  // A directory already visited is not read again, and that gives no note. The link to a next
  // directory is enough to set embedded_thumbnail, even without thumbnail tags.
  EXPECT_TRUE(looped.notes.empty());
  EXPECT_TRUE(looped.embedded_thumbnail);
  EXPECT_EQ(looped.records, (std::vector<MetadataRecord>{{"EXIF", "Camera make", "Loop"}}));

  TiffBuilder chain;
  std::uint32_t next = chain.add_directory({chain.ascii(0x0131, "dir 13")});
  // Thirteen directories linked through 0x8769, built from the last to the first. Twelve are read,
  // and the note stands in for the thirteenth. Their texts differ, so that none is dropped as a
  // repeat.
  for (int i = 12; i >= 1; --i) {
    next = chain.add_directory({chain.ascii(0x0131, "dir " + std::to_string(i)), chain.long_value(0x8769, next)});
  }
  chain.set_first_directory(next);
  const ContainerReport chained = read_block(chain.bytes());
  EXPECT_EQ(chained.notes, std::vector<std::string>{kChainNote});
  EXPECT_EQ(chained.records.size(), 12u);
  EXPECT_EQ(testing::record_value(chained, "EXIF", "Software"), "dir 1");
}

TEST(ExifBlock, OffsetsPastTheBlockAreSkipped) {
  TiffBuilder b;
  testing::TiffEntry far_text = b.ascii(0x010E, "a long description");
  const std::uint32_t main = b.add_directory({
      b.long_value(0x8769, 0xFFFFFFF0u),  // a sub-directory past the end: one note
      b.long_value(0x8825, 0xFFFFFFFFu),
      far_text,
      b.ascii(0x010F, "Make"),
  });
  b.set_first_directory(main);
  std::string bytes = b.bytes();
  // Point the description's value near 2^32.
  const std::size_t value_field = main + 2 + 12 * 2 + 8;
  // The description is the third entry: past the 2-byte count and two entries of 12 bytes, its
  // value field follows 8 bytes of tag, type and count. In 32-bit arithmetic 0xFFFFFFFC plus the
  // 18 characters would wrap to 14, which looks like a place inside the block.
  bytes.replace(value_field, 4, b.u32(0xFFFFFFFCu));
  const ContainerReport report = read_block(bytes);
  // One note for each of the two directory offsets. The description with its value out of reach is
  // dropped without a note, and the entry after it is still read.
  EXPECT_EQ(report.notes, (std::vector<std::string>{kPastNote, kPastNote}));
  EXPECT_TRUE(report.has_gps);
  EXPECT_EQ(report.records, (std::vector<MetadataRecord>{{"EXIF", "Camera make", "Make"}}));

  // A first directory past the block, and an entry count larger than the block holds.
  TiffBuilder past;
  past.set_first_directory(4000);
  EXPECT_EQ(read_block(past.bytes()).notes, std::vector<std::string>{kPastNote});
  std::string huge_count = b.bytes();
  // 65535 entries of 12 bytes would take 786,420 bytes, far more than the block has. The read just
  // has to come to an end, so no records are compared.
  huge_count.replace(main, 2, b.u16(0xFFFF));
  EXPECT_NO_FATAL_FAILURE(read_block(huge_count));
}

TEST(ExifBlock, ThumbnailDirectoryRecordsAreGroupedApartAndSorted) {
  TiffBuilder b;
  // 0x0201 and 0x0202 locate the thumbnail's data and leave no records; the width does, in a group
  // of its own, so it cannot be taken for the main image's.
  const std::uint32_t thumb = b.add_directory({b.long_value(0x0201, 100), b.long_value(0x0202, 50),
                                               b.short_value(0x0100, 160)});
  // Height, model and make are added out of order on purpose: the records must come out sorted
  // within their group.
  const std::uint32_t main = b.add_directory({b.short_value(0x0101, 90), b.ascii(0x0110, "M"),
                                              b.ascii(0x010F, "A")},
                                             thumb);
  b.set_first_directory(main);
  const ContainerReport report = read_block(b.bytes());
  EXPECT_TRUE(report.embedded_thumbnail);
  EXPECT_EQ(report.records, (std::vector<MetadataRecord>{{"EXIF", "Camera make", "A"},
                                                         {"EXIF", "Camera model", "M"},
                                                         {"EXIF", "Image height", "90"},
                                                         {"EXIF THUMBNAIL", "Image width", "160"}}));
}

// Just the block's own records are sorted: "PNG" stays first although "EXIF" would sort before it.
// The second, empty block adds its note and leaves the earlier records and flags as they were.
TEST(ExifBlock, AppendsAfterWhatTheReportHoldsAndNeverClearsFlags) {
  ReportDraft draft(new_container_report(ContainerFormat::PNG, 10));
  draft.add_record("PNG", "Gamma", "0.45455");
  draft.add_note("Earlier.");
  draft.report().has_gps = true;
  TiffBuilder b;
  b.set_first_directory(b.add_directory({b.ascii(0x010F, "Z")}));
  read_exif_block(testing::byte_span_of(b.bytes()), draft);
  read_exif_block({}, draft);
  const ContainerReport report = std::move(draft).finish();
  EXPECT_EQ(report.records, (std::vector<MetadataRecord>{{"PNG", "Gamma", "0.45455"}, {"EXIF", "Camera make", "Z"}}));
  EXPECT_EQ(report.notes, (std::vector<std::string>{"Earlier.", kOrderNote}));
  EXPECT_TRUE(report.has_gps);
  // read_exif_block() leaves has_exif alone even when it finds records; in the exiftool test
  // below, where a whole file is analysed, the flag is set.
  EXPECT_FALSE(report.has_exif);
}

// A JPEG whose EXIF exiftool wrote, read here and by exiftool itself.
TEST(ExifBlock, AgreesWithExiftoolOnAWrittenFile) {
  testing::TempDir dir;
  const std::string base = dir.sub("base.ppm"), jpeg = dir.sub("e.jpg"), thumb = dir.sub("t.jpg");
  testing::tool_output(testing::magick() + " -size 40x30 gradient:red-blue -depth 8 ppm:" + base);
  testing::tool_output("cjpeg -baseline -quality 80 " + base + " > " + jpeg);
  testing::tool_output("cjpeg -quality 60 " + base + " > " + thumb);
  // The single quotes keep the spaces after Canon through the shell, "#=" writes the orientation
  // as a plain number, and "<=" takes the thumbnail's bytes from a file.
  testing::tool_output("exiftool -q -overwrite_original '-Make=Canon   ' -Model=EOS -ExposureTime=1/250 -FNumber=2.8 "
                       "-FocalLength=50 -Orientation#=6 -XResolution=300 -YResolution=300 -Software=kv "
                       "-GPSLatitude=33.858667 -GPSLatitudeRef=S -GPSLongitude=151.21 -GPSLongitudeRef=E "
                       "'-ThumbnailImage<=" + thumb + "' " + jpeg);
  const Json tool = testing::exiftool_json(jpeg);
  const ContainerReport report = testing::analyse_file(jpeg);
  EXPECT_TRUE(report.has_exif && report.has_gps && report.embedded_thumbnail);
  // Confirms that exiftool did embed the thumbnail, so the flag above was tested on a file that
  // has one.
  EXPECT_TRUE(tool.contains("ThumbnailLength"));
  EXPECT_EQ(testing::record_value(report, "EXIF", "Camera make"), tool["Make"].get<std::string>());
  EXPECT_EQ(testing::record_value(report, "EXIF", "Camera model"), tool["Model"].get<std::string>());
  EXPECT_EQ(testing::record_value(report, "EXIF", "Software"), tool["Software"].get<std::string>());
  // Just the number and its comma, "6,", are compared; the words after them are the report's own.
  EXPECT_EQ(testing::record_value(report, "EXIF", "Orientation").substr(0, 2),
            std::to_string(tool["Orientation"].get<int>()) + ",");
  // The exposure is read here in seconds, so it is inverted to get the denominator: 1 / 0.004 =
  // 250, hence "1/250 s".
  EXPECT_EQ(testing::record_value(report, "EXIF", "Exposure time"),
            "1/" + fixed_decimals(1.0 / tool["ExposureTime"].get<double>(), 0) + " s");
  EXPECT_EQ(testing::record_value(report, "EXIF", "Aperture"), "f/" + fixed_decimals(tool["FNumber"].get<double>(), 1));
  EXPECT_EQ(testing::record_value(report, "EXIF", "Focal length"),
            fixed_decimals(tool["FocalLength"].get<double>(), 0) + " mm");
  EXPECT_EQ(testing::record_value(report, "EXIF", "Horizontal resolution"),
            fixed_decimals(tool["XResolution"].get<double>(), 0));
  // The signs must agree as well: a latitude written with the reference S has to come out as
  // -33.85867 on both sides.
  EXPECT_EQ(testing::record_value(report, "LOCATION", "Coordinates"),
            fixed_decimals(tool["GPSLatitude"].get<double>(), 5) + ", " +
                fixed_decimals(tool["GPSLongitude"].get<double>(), 5));

  // Two seconds take the other form of the text, decimals instead of a fraction: "2.00 s".
  testing::tool_output("exiftool -q -overwrite_original -ExposureTime=2 " + jpeg);
  EXPECT_EQ(testing::record_value(testing::analyse_file(jpeg), "EXIF", "Exposure time"),
            fixed_decimals(testing::exiftool_json(jpeg)["ExposureTime"].get<double>(), 2) + " s");
}

}  // namespace
}  // namespace kelvoran
