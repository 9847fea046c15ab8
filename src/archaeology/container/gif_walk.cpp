// The GIF block walk.
#include <fmt/format.h>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_walks.hpp"
#include "archaeology/container/printable_text.hpp"

namespace kelvoran::container_detail {

namespace {

// Reads the screen header, then steps from block to block without decompressing image data,
// counting frames and noting transparency on the way. The results go into the report after the
// walk however it ended, so a file cut short still reports the frames seen until then.
class GifWalk {
 public:
  GifWalk(ByteView bytes, ReportDraft& draft) : b_(bytes), draft_(draft) {}

  void run() {
    ContainerReport& report = draft_.report();
    const std::uint64_t n = b_.size();
    report.compression = "LZW (GIF)";
    report.colour_model = "INDEXED PALETTE";
    if (n >= 8) report.width = b_.le16(6);
    if (n >= 10) report.height = b_.le16(8);
    // A file too short for this byte counts as having no global table; the walk from offset 13
    // then ends as truncated.
    const std::uint8_t packed = n >= 11 ? b_.u8(10) : 0;
    const unsigned s = packed & 7;
    report.bit_depth = static_cast<std::uint8_t>(3 * (s + 1));
    std::uint64_t p = 13;
    if (packed & 0x80) {
      draft_.add_record("GIF", "Global colour table", fmt::format("{} entries", 1u << (s + 1)));
      // Three bytes an entry: s = 7 means 256 entries and 768 bytes, so the blocks begin at 13 +
      // 768 = 781.
      p += 3ull << (s + 1);
    } else {
      draft_.add_record("GIF", "Global colour table", "none");
    }
    walk_blocks(p);
    report.frame_count = frames_;
    report.animated = frames_ >= 2;
    report.declared_alpha = transparency_;
  }

 private:
  void walk_blocks(std::uint64_t p) {
    for (;;) {
      if (!b_.has(p, 1)) return stop_truncated();
      const std::uint8_t introducer = b_.u8(p);
      if (introducer == 0x21) {
        if (!b_.has(p + 1, 1)) return stop_truncated();
        read_extension(p);
        if (!skip_sub_blocks(p + 2, p)) return;
      } else if (introducer == 0x2C) {
        // Counted before its descriptor is checked, so a frame cut off right after the introducer
        // is included.
        ++frames_;
        if (b_.has(p + 9, 1) && (b_.u8(p + 9) & 0x80)) {
          // Ten descriptor bytes, then the local colour table if one is flagged. p then stands on
          // the LZW code size byte, which is why the sub-blocks start at p + 1.
          p += 10 + (3ull << ((b_.u8(p + 9) & 7) + 1));
        } else {
          p += 10;
        }
        if (!skip_sub_blocks(p + 1, p)) return;
      } else if (introducer == 0x3B) {
        return;
      } else {
        draft_.add_note("Block walk stopped: an unrecognised block introducer.");
        return;
      }
    }
  }

  void read_extension(std::uint64_t p) {
    const std::uint8_t label = b_.u8(p + 1);
    if (label == 0xF9) {
      if (b_.has(p + 3, 1) && (b_.u8(p + 3) & 1)) transparency_ = true;
    } else if (label == 0xFE) {
      if (!b_.has(p + 2, 1)) return;
      const std::uint64_t m = b_.u8(p + 2);
      if (b_.has(p + 3, m)) draft_.add_record("GIF", "Comment", printable_text(b_.sub(p + 3, m).text()));
    } else if (label == 0xFF) {
      if (b_.has(p + 3, 11)) {
        draft_.add_record("GIF", "Application extension", printable_text(b_.sub(p + 3, 11).text()));
      }
    }
  }

  // Skips data sub-blocks from q; false when the bytes ran out (the walk stops, truncated).
  bool skip_sub_blocks(std::uint64_t q, std::uint64_t& next) {
    // A sub-block is a size byte and that many data bytes, and size 0 ends the chain: the bytes 2,
    // a, b, 0 at q set next to q + 4. A size reaching past the end is caught by the check on the
    // next pass.
    for (;;) {
      if (!b_.has(q, 1)) {
        stop_truncated();
        return false;
      }
      const std::uint8_t size = b_.u8(q);
      ++q;
      if (size == 0) {
        next = q;
        return true;
      }
      q += size;
    }
  }

  void stop_truncated() { draft_.report().truncated = true; }

  ByteView b_;
  ReportDraft& draft_;
  std::uint32_t frames_ = 0;
  bool transparency_ = false;
};

}  // namespace

void walk_gif(ByteView bytes, ReportDraft& draft) { GifWalk(bytes, draft).run(); }

}  // namespace kelvoran::container_detail
