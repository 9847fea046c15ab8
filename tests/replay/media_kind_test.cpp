// Kinds of media by extension, the text test of previews and the JSON text writer.
#include "replay/media_kind.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/json_text_writer.hpp"
#include "replay/text_preview.hpp"

namespace kelvoran {
namespace {

// Case is folded before the lookup, but nothing is trimmed and near misses are not accepted.
// "jpe", "tiff" and "png" with a trailing space are OPAQUE, as are an empty and an absent
// extension.
TEST(MediaKindForExtension, ClassifiesByTheLowerCasedExtension) {
  const std::vector<std::pair<std::optional<std::string>, MediaKind>> cases = {
      {"png", MediaKind::RASTER},  {"JPG", MediaKind::RASTER},  {"Jpeg", MediaKind::RASTER},
      {"webp", MediaKind::RASTER}, {"gif", MediaKind::RASTER},  {"bmp", MediaKind::RASTER},
      {"SVG", MediaKind::VECTOR},  {"svg", MediaKind::VECTOR},  {"Md", MediaKind::TEXT},
      {"markdown", MediaKind::TEXT}, {"vtt", MediaKind::TEXT},  {"c", MediaKind::TEXT},
      {"swift", MediaKind::TEXT},  {"jpe", MediaKind::OPAQUE},  {"tiff", MediaKind::OPAQUE},
      {"", MediaKind::OPAQUE},     {std::nullopt, MediaKind::OPAQUE}, {"png ", MediaKind::OPAQUE},
      {"PNG\xC3\xA9", MediaKind::OPAQUE}};
  for (const auto& [ext, kind] : cases) {
    EXPECT_EQ(media_kind_for_extension(ext), kind) << ext.value_or("(none)");
  }
  EXPECT_EQ(media_kind_text(MediaKind::RASTER), "RASTER");
  EXPECT_EQ(media_kind_text(MediaKind::OPAQUE), "OPAQUE");
}

// The zero byte at index 7999 is the last one that counts; at index 8000 it is ignored. The table
// also shows that a text without zero bytes is refused when it is not valid UTF-8.
TEST(ReadsAsText, LooksForZeroBytesInTheFirst8000BytesOnly) {
  struct Case {
    std::string bytes;
    bool text;
  };
  std::string nul_at_8001(9000, 'a');
  nul_at_8001[8000] = '\0';  // the 8001st byte
  std::string nul_at_8000(9000, 'a');
  nul_at_8000[7999] = '\0';  // the 8000th byte
  // The explicit length 3 is needed for the text with a zero byte inside. Built from the bare
  // literal, the string would end at the NUL and hold just "a", which reads as text.
  const std::vector<Case> cases = {
      {"", true},
      {"plain text\r\nwith lines", true},
      {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", true},
      {nul_at_8001, true},
      {nul_at_8000, false},
      {std::string("a\0b", 3), false},
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"abc\xE2\x80", false},       // cut inside a character
  };
  // The message gives the length of the bytes, as the bytes themselves may be unprintable or
  // contain a NUL.
  for (const auto& c : cases) EXPECT_EQ(reads_as_text(c.bytes), c.text) << c.bytes.size();
}

// append_json_string has to agree byte for byte with dump_json, also for control characters and
// for bytes that are not valid UTF-8, so that either can produce the same document.
TEST(JsonTextWriter, WritesWhatTheJsonWriterWrites) {
  // The length 9 covers the eight characters written in the literal and its terminating NUL, so
  // this text contains two zero bytes.
  const std::vector<std::string> texts = {"", "plain", "quote \" and \\ backslash", "tab\tnew\nline\r",
                                          std::string("nul\0x\x01\x1f\x7f", 9), "caf\xC3\xA9 \xE2\x80\xA6",
                                          "bad \xFF byte"};
  for (const auto& t : texts) {
    std::string out;
    append_json_string(out, t);
    EXPECT_EQ(out, dump_json(Json(t))) << t;
  }
  // Every byte that needs care, at every place in and around the eight-byte words read at once.
  for (const std::string& special : {std::string(1, '\0'), std::string("\x1f"), std::string("\""), std::string("\\"),
                                    std::string("\x7f"), std::string("\xC3\xA9"), std::string("\xFF")}) {
    // Seventeen letters make two words of eight bytes and one byte over. Inserting at 0 to 17
    // covers the front, both word boundaries and the very end; at 7 the two bytes of é fall into
    // different words.
    for (size_t at = 0; at <= 17; ++at) {
      std::string t(17, 'a');
      t.insert(at, special);
      std::string written;
      append_json_string(written, t);
      EXPECT_EQ(written, dump_json(Json(t))) << "byte " << int(static_cast<unsigned char>(special[0])) << " at " << at;
    }
  }
  // The calls name no commas, so the writer has to place them itself, including after a nested
  // object or array closes. An empty optional becomes null instead of dropping its key.
  std::string out;
  JsonTextWriter w(out);
  w.begin_object();
  w.member("a", int64_t{-5});
  w.member("b", std::optional<std::string>());
  w.key("c");
  w.begin_array();
  w.boolean(true);
  w.string("x");
  w.begin_object();
  w.end_object();
  w.end_array();
  // INT64_MIN is the edge case for printing, because its magnitude does not fit in an int64_t and
  // plain negation would overflow.
  w.member("d", std::optional<int64_t>(INT64_MIN));
  w.end_object();
  EXPECT_EQ(out, R"({"a":-5,"b":null,"c":[true,"x",{}],"d":-9223372036854775808})");
}

}  // namespace
}  // namespace kelvoran
