/*
 * Checks how the container analysis walks the blocks of a GIF, first on hand-made bytes and then
 * on files written by ImageMagick. The small cases join a fixed head and frame with extensions,
 * stray bytes or cuts, and compare the report with literal values. The last test reads its
 * expected values out of gifsicle's text output, so it needs both command line tools and a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <regex>

#include "archaeology/container/container_analysis.hpp"
#include "support/temp_dir.hpp"
#include "tool_run.hpp"

namespace kelvoran {
namespace {

using namespace testing;

ContainerReport analyse(const std::string& bytes) { return analyse_container(byte_span_of(bytes), bytes.size()); }

// Screen 2x1, global table of two entries.
const std::string kHead = std::string("GIF89a\x02\x00\x01\x00\x80\x00\x00", 13) + std::string(6, '\x11');
// One 2x1 frame with a local table of two entries and one data sub-block.
const std::string kFrame = std::string("\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x80", 10) + std::string(6, '\x22') +
                           std::string("\x02\x02\x44\x01\x00", 5);

TEST(GifWalk, HeaderAloneIsTruncated) {
  // Six bytes settle the format, while the screen size that would follow stays unset instead of
  // reading as zero.
  const ContainerReport r = analyse("GIF89a");
  EXPECT_EQ(r.format, ContainerFormat::GIF);
  EXPECT_FALSE(r.width || r.height);
  EXPECT_EQ(r.bit_depth, 3);
  EXPECT_EQ(r.records, (std::vector<MetadataRecord>{{"GIF", "Global colour table", "none"}}));
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.frame_count, 0u);
  EXPECT_FALSE(r.animated);
  EXPECT_EQ(r.declared_alpha, false);
  EXPECT_FALSE(r.interlaced);
  EXPECT_EQ(r.colour_model, "INDEXED PALETTE");
  EXPECT_EQ(r.compression, "LZW (GIF)");
}

TEST(GifWalk, BlocksExtensionsAndDamage) {
  // The flags byte 01 has its lowest bit set, which declares a transparent colour and accounts for
  // declared_alpha below.
  const std::string control = std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8);
  // The literal is split after \x03 because the hex escape would otherwise swallow the letters abc
  // as digits. The comment has two sub-blocks, hello and abc, and the expected record carries just
  // the first.
  const std::string comment = std::string("\x21\xFE\x05hello\x03" "abc\x00", 13);
  const std::string application = std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  const ContainerReport r = analyse(kHead + application + comment + control + kFrame + kFrame + ";");
  EXPECT_EQ(r.width, 2u);
  EXPECT_EQ(r.height, 1u);
  EXPECT_EQ(r.frame_count, 2u);
  EXPECT_TRUE(r.animated);
  EXPECT_EQ(r.declared_alpha, true);
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.records, (std::vector<MetadataRecord>{{"GIF", "Global colour table", "2 entries"},
                                                    {"GIF", "Application extension", "NETSCAPE2.0"},
                                                    {"GIF", "Comment", "hello"}}));

  // A wrong introducer ends the walk with a note and no truncation, whereas running out of bytes
  // before the trailer sets truncated.
  const ContainerReport stray = analyse(kHead + kFrame + "\x99");
  EXPECT_EQ(stray.notes, std::vector<std::string>{"Block walk stopped: an unrecognised block introducer."});
  EXPECT_FALSE(stray.truncated);
  EXPECT_EQ(stray.frame_count, 1u);
  EXPECT_TRUE(analyse(kHead + kFrame).truncated);
  // Eighteen bytes cover the 10-byte descriptor, the 6-byte table, the code size and the sub-block
  // length, so the two promised data bytes are absent.
  EXPECT_TRUE(analyse(kHead + kFrame.substr(0, 18)).truncated);
  EXPECT_TRUE(analyse(kHead + "\x21").truncated);
}

TEST(GifWalk, AgreesWithGifsicleOnImageMagickFiles) {
  TempDir dir;
  const struct {
    std::string make;
    bool transparent;
  } cases[] = {
      {"-delay 10 -size 16x12 xc:red xc:blue xc:green -loop 0", false},
      {"-size 15x11 xc:red -transparent red -set comment 'a note'", true},
      {"-size 7x5 gradient:", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = dir.sub("g" + std::to_string(i++) + ".gif");
    tool_output(magick() + " " + c.make + " " + path);
    const std::string info = tool_output("gifsicle --info " + path);
    const ContainerReport r = analyse_file(path);
    std::smatch m;
    // Stops on unexpected output, since std::stoul would throw on an empty match. The numbers must
    // be used before the searches below overwrite m.
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\* \S+ (\d+) images?\n\s+logical screen (\d+)x(\d+))")))
        << info;
    EXPECT_EQ(r.frame_count, std::stoul(m[1])) << c.make;
    EXPECT_EQ(r.animated, std::stoul(m[1]) >= 2) << c.make;
    EXPECT_EQ(r.width, std::stoul(m[2])) << c.make;
    EXPECT_EQ(r.height, std::stoul(m[3])) << c.make;
    EXPECT_EQ(r.declared_alpha, info.find(" transparent ") != std::string::npos) << c.make;
    if (std::regex_search(info, m, std::regex(R"(global color table \[(\d+)\])"))) {
      EXPECT_EQ(record_value(r, "GIF", "Global colour table"), std::string(m[1]) + " entries") << c.make;
    }
    if (std::regex_search(info, m, std::regex(R"(comment (.*))"))) {
      EXPECT_EQ(record_value(r, "GIF", "Comment"), std::string(m[1])) << info;
    }
    EXPECT_FALSE(r.truncated) << c.make;
    EXPECT_TRUE(r.notes.empty()) << c.make;
  }
}

}  // namespace
}  // namespace kelvoran
