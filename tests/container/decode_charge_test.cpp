// What a decode is charged in the shared budget of decoded bytes (the size the header declares,
// in the layout the codec decodes to), and how real decodes wait in that budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "archaeology/container/decode_charge.hpp"
#include "image_fixtures.hpp"
#include "png_bytes.hpp"

namespace kelvoran {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// An odd width makes packed rows end inside a byte: 37 four-bit samples are 148 bits, which round
// up to 19 bytes. The 851 pixels are the factor in the charges below.
constexpr std::uint32_t kWidth = 37, kHeight = 23;

// Packed PNG rows of a pattern; samples stay below the palette's size.
std::string png_of(int colour_type, int depth, bool transparency) {
  // PNG colour types: 2 is RGB, 4 is grey with alpha, 6 is RGBA; 0 (grey) and 3 (palette) have one
  // sample per pixel.
  const unsigned channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  const std::size_t stride = (std::size_t{kWidth} * channels * depth + 7) / 8;
  const unsigned entries = colour_type == 3 ? std::min(256u, 1u << depth) : 0;
  std::vector<std::uint8_t> rows(stride * kHeight);
  // Below 8 bits a palette row may hold any byte, because every packed index is smaller than the
  // 2^depth entries.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<std::uint8_t>(colour_type == 3 && depth < 8 ? i : i % 251);
  if (colour_type == 3 && depth == 8) {
    for (auto& v : rows) v = static_cast<std::uint8_t>(v % entries);
  }
  std::vector<std::uint8_t> palette(entries * 3, 90);
  std::vector<std::uint8_t> trns;
  // For a palette these are the alpha values of the first two entries; PNG treats the entries
  // after them as opaque.
  if (transparency) trns = colour_type == 3 ? std::vector<std::uint8_t>{0, 128} : std::vector<std::uint8_t>{1, 2, 3};
  return png_file_raw(kWidth, kHeight, colour_type, depth, false, rows, palette, trns);
}

// The size of the samples in memory, to compare with the charge: 37 x 23 RGB pixels of 16 bits
// come to 851 * 3 * 2 = 5106 bytes.
std::uint64_t decoded_bytes(const DecodedImage& image) {
  return std::uint64_t{image.sample_count()} * (image.is_16_bit() ? 2 : 1);
}

// The charge follows the decoded layout, not the stored one: 4-bit grey grows to one byte a pixel,
// a palette to three, and tRNS adds an alpha sample, so 16-bit RGB goes from 6 to 8 bytes. The
// animation costs 851 * 12 = 10212 bytes, three RGBA buffers, so it is checked against the table
// but not against the decoded image.
TEST(DecodeCharge, EachFormatIsChargedTheSizeItsHeaderDeclaresForTheDecodedLayout) {
  const RawImage rgb = pattern_image(kWidth, kHeight, 3), rgba = pattern_image(kWidth, kHeight, 4);
  const RawImage grey = pattern_image(kWidth, kHeight, 1);
  const GifFrame frame{0, 0, kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight, 1)};
  const struct {
    const char* what;
    std::string bytes;
    unsigned bytes_per_pixel;
    bool equals_the_decode;  // false: the decoder needs more than the image it hands over
  } cases[] = {
      {"PNG grey 8-bit", png_of(0, 8, false), 1, true},
      {"PNG grey 4-bit", png_of(0, 4, false), 1, true},
      {"PNG grey with tRNS", png_of(0, 8, true), 2, true},
      {"PNG grey and alpha", png_of(4, 8, false), 2, true},
      {"PNG RGB 8-bit", png_of(2, 8, false), 3, true},
      {"PNG RGBA 8-bit", png_of(6, 8, false), 4, true},
      {"PNG RGB 16-bit", png_of(2, 16, false), 6, true},
      {"PNG RGB 16-bit with tRNS", png_of(2, 16, true), 8, true},
      {"PNG RGBA 16-bit", png_of(6, 16, false), 8, true},
      {"PNG grey and alpha 16-bit", png_of(4, 16, false), 4, true},
      {"PNG palette", png_of(3, 8, false), 3, true},
      {"PNG palette 2-bit", png_of(3, 2, false), 3, true},
      {"PNG palette with tRNS", png_of(3, 8, true), 4, true},
      {"JPEG grey", jpeg_file(grey), 1, true},
      {"JPEG RGB", jpeg_file(rgb), 3, true},
      {"JPEG progressive", jpeg_file(rgb, 80, true), 3, true},
      {"GIF", gif_file(kWidth, kHeight, {0, 0, 0, 255, 255, 255}, {frame}), 4, true},
      {"WebP lossless RGB", webp_lossless_file(rgb), 3, true},
      {"WebP lossless RGBA", webp_lossless_file(rgba), 4, true},
      {"WebP lossy", webp_lossy_file(rgb), 3, true},
      {"WebP animation (two canvases beside the frame)", webp_animation_file({rgba, solid_image(kWidth, kHeight, 4, {9, 80, 200, 255})}), 12, false},
      {"BMP 24-bit", bmp_file(rgb), 3, true},
      {"BMP 32-bit", bmp_file(rgba), 4, true},
  };
  for (const auto& c : cases) {
    const auto bytes = byte_span(c.bytes);
    EXPECT_EQ(declared_decode_bytes(bytes), std::uint64_t{kWidth} * kHeight * c.bytes_per_pixel) << c.what;
    const auto image = decode_image(bytes);
    ASSERT_TRUE(image) << c.what << ": " << image.error().message;
    if (c.equals_the_decode) {
      EXPECT_EQ(declared_decode_bytes(bytes), decoded_bytes(*image)) << c.what;
    }
  }
}

// 100000 x 100000 pixels of 8 bytes would be 80,000,000,000 bytes and are charged the limit
// instead, while 8944 x 8944 x 6 = 479,970,816 is charged exactly. Neither file has pixel rows, so
// the header alone decides.
TEST(DecodeCharge, BytesNoDecoderTakesCostNothingAndAnUnknownSizeCostsTheWholeLimit) {
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t charge;
  } cases[] = {
      {"text", "just some words", 0},
      {"a PNG signature alone", kPngSignature, kMaxDecodeBytes},
      {"a PNG declaring 100000 x 100000 RGBA 16-bit", kPngSignature + png_ihdr(100000, 100000, 16, 6) + png_end(),
       kMaxDecodeBytes},
      {"a PNG of 8944 x 8944 RGB 16-bit (its rows never given)", kPngSignature + png_ihdr(8944, 8944, 16, 2) + png_end(),
       std::uint64_t{8944} * 8944 * 6},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_decode_bytes(byte_span(c.bytes)), c.charge) << c.what;
}

// Waits (a few seconds at most) until `count` callers wait inside acquire().
bool waiters_reach(const ByteBudget& budget, std::size_t count) {
  // Whether another thread is blocked in acquire() can be seen here only through waiting(), hence
  // the polling. The cap on rounds turns a caller that never queues into a failed test instead of
  // a hang.
  for (int i = 0; i < 5000 && budget.waiting() < count; ++i) std::this_thread::sleep_for(1ms);
  return budget.waiting() >= count;
}

// The charges are initialised from the strings declared above them, so the member order matters.
// The large charge is 851 * 8 = 6808 bytes.
struct Files {
  std::string large = png_of(6, 16, false);                         // 37 x 23 x 8 bytes
  std::string small = jpeg_file(pattern_image(8, 8, 3));            // 192 bytes
  std::uint64_t large_charge = declared_decode_bytes(byte_span(large));
  std::uint64_t small_charge = declared_decode_bytes(byte_span(small));
};

TEST(DecodeBudget, ALargeDecodeWaitsForRoomWhileSmallOnesGoOn) {
  const Files f;
  // The budget fits the large decode exactly, so the 3 * 192 = 576 bytes held elsewhere keep it
  // waiting: 6232 are free, too few for 6808 but plenty for a small decode.
  auto budget = make_decode_budget(f.large_charge);
  ByteBudget::Hold elsewhere = budget->acquire(3 * f.small_charge);  // another pool's decode
  auto large = std::async(std::launch::async, [&] { return decode_within(*budget, byte_span(f.large)); });
  // The large decode must be queued before the small ones start; otherwise they could finish
  // simply by being first.
  ASSERT_TRUE(waiters_reach(*budget, 1));
  auto smalls = std::async(std::launch::async, [&] {
    int decoded = 0;
    for (int i = 0; i < 5; ++i) {
      ChargedDecode small = decode_within(*budget, byte_span(f.small));
      if (small.image && small.hold.bytes() == f.small_charge) ++decoded;
    }
    return decoded;
  });
  // EXPECT lets a failed check go on to release(). Returning here would hang: the futures of
  // std::async wait for their tasks when destroyed, and elsewhere, declared before them, would
  // still hold its bytes.
  EXPECT_EQ(smalls.wait_for(10s), std::future_status::ready) << "the small decodes waited behind the large one";
  EXPECT_EQ(large.wait_for(0ms), std::future_status::timeout);
  elsewhere.release();
  {
    ChargedDecode done = large.get();
    EXPECT_TRUE(done.image);
    EXPECT_EQ(done.hold.bytes(), f.large_charge);
    // The charge is held as long as the ChargedDecode lives. The small decodes have given theirs
    // back by now, so the large charge is all that is left.
    EXPECT_EQ(budget->held(), f.large_charge);
  }
  EXPECT_EQ(smalls.get(), 5);
}

TEST(DecodeBudget, WhatIsChargedAtOnceNeverExceedsTheBudget) {
  const Files f;
  // Room for two large decodes and a small one, 13808 bytes, is less than eight threads can ask
  // for together.
  const std::uint64_t capacity = 2 * f.large_charge + f.small_charge;
  auto budget = make_decode_budget(capacity);
  std::atomic<std::uint64_t> most_held{0};
  std::atomic<int> decoded{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i) {
        // A third of the decodes are large, and adding t staggers them across the threads.
        const std::string& bytes = (i + t) % 3 == 0 ? f.large : f.small;
        ChargedDecode d = decode_within(*budget, byte_span(bytes));
        const std::uint64_t now = budget->held();
        std::uint64_t seen = most_held.load();
        // Raises the shared maximum: a failed exchange reloads seen, and the loop ends once the
        // value is stored or another thread has recorded one at least as high.
        while (now > seen && !most_held.compare_exchange_weak(seen, now)) {
        }
        if (d.image && d.hold.bytes() == declared_decode_bytes(byte_span(bytes))) ++decoded;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(decoded.load(), 8 * 12);
  EXPECT_LE(most_held.load(), capacity);
  EXPECT_EQ(budget->held(), 0u);
}

TEST(DecodeBudget, ADecodeLargerThanTheWholeBudgetRunsAloneRatherThanNever) {
  const Files f;
  // The budget is 768 bytes, far below the large charge of 6808. Such a decode waits until nothing
  // else is held and is then charged the whole capacity instead of its own size, which leaves no
  // room for a small one.
  auto budget = make_decode_budget(4 * f.small_charge);
  ByteBudget::Hold elsewhere = budget->acquire(f.small_charge);
  auto large = std::async(std::launch::async, [&] { return decode_within(*budget, byte_span(f.large)); });
  ASSERT_TRUE(waiters_reach(*budget, 1)) << "it waits for everything else to be given back";
  elsewhere.release();
  ChargedDecode alone = large.get();
  ASSERT_TRUE(alone.image);
  EXPECT_EQ(alone.hold.bytes(), budget->capacity());
  auto small = std::async(std::launch::async, [&] { return decode_within(*budget, byte_span(f.small)); });
  ASSERT_TRUE(waiters_reach(*budget, 1));
  EXPECT_EQ(small.wait_for(50ms), std::future_status::timeout) << "nothing decodes beside it";
  // alone lives until the end of the test, so its bytes are given back by hand; without this
  // small.get() would wait forever.
  alone.hold.release();
  EXPECT_TRUE(small.get().image);
}

}  // namespace
}  // namespace kelvoran
