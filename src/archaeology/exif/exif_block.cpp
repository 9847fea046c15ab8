/*
 * Walks the linked directories of a TIFF structure and turns the entries it knows into named
 * records. Offsets wait on a stack, starting with the one in the header; reading a directory may
 * push its EXIF, GPS or thumbnail directory. Records, notes and the halves of a GPS position
 * collect in the walker, and reach the draft only after the coordinates are joined and the records
 * sorted. The byte order must be settled before any multi-byte number is read, and every offset
 * counts from the start of the block.
 */
#include "archaeology/exif/exif_block.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/printable_text.hpp"
#include "archaeology/exif/exif_value.hpp"

namespace kelvoran {

namespace {

// Limits on the work a block can cause, whatever counts it declares.
constexpr int kMaxDirectories = 12;
constexpr std::uint64_t kMaxEntries = 512;
// Applied before multiplying by the unit size, so a value spans at most 4096 * 8 = 32768 bytes
// even if its count field says four billion.
constexpr std::uint64_t kMaxValues = 4096;
constexpr std::size_t kMaxRationals = 8;
constexpr std::size_t kMaxTextBytes = 300;

enum class DirectoryKind { MAIN, EXIF, GPS, THUMBNAIL };

// MAIN and EXIF share one group. The thumbnail needs its own, because walk_tiff takes the
// picture's width and height from the "EXIF" group and must not pick up the thumbnail's.
std::string_view group_of(DirectoryKind kind) {
  switch (kind) {
    case DirectoryKind::GPS: return "LOCATION";
    case DirectoryKind::THUMBNAIL: return "EXIF THUMBNAIL";
    default: return "EXIF";
  }
}

using ValueText = std::string (*)(const ExifValue&);

struct NamedTag {
  std::uint16_t tag;
  std::string_view key;
  ValueText text;
};

// A tag outside this table gives no record. The order of rows does not show in the report, as the
// records are sorted by key later. walk_tiff looks up "Image width" and "Image height" by these
// exact words and parses their values as plain decimals, so the keys and their formatter must stay
// in step with it.
constexpr NamedTag kNamedTags[] = {
    {0x0100, "Image width", format_exif_value},
    {0x0101, "Image height", format_exif_value},
    {0x010E, "Description", format_exif_value},
    {0x010F, "Camera make", format_exif_value},
    {0x0110, "Camera model", format_exif_value},
    {0x0112, "Orientation", describe_orientation},
    {0x011A, "Horizontal resolution", format_exif_value},
    {0x011B, "Vertical resolution", format_exif_value},
    {0x0131, "Software", format_exif_value},
    {0x0132, "File modified", format_exif_value},
    {0x013B, "Artist", format_exif_value},
    {0x8298, "Copyright", format_exif_value},
    {0x829A, "Exposure time", format_exposure_time},
    {0x829D, "Aperture", format_aperture},
    {0x8827, "ISO", format_exif_value},
    {0x9003, "Captured", format_exif_value},
    {0x9004, "Digitised", format_exif_value},
    {0x920A, "Focal length", format_focal_length},
    {0xA001, "Colour space", format_colour_space},
    {0xA002, "Stored pixel width", format_exif_value},
    {0xA003, "Stored pixel height", format_exif_value},
    {0xA430, "Camera owner", format_exif_value},
    {0xA433, "Lens make", format_exif_value},
    {0xA434, "Lens model", format_exif_value},
    {0xC62F, "Camera serial", format_exif_value},
};

const NamedTag* named_tag(std::uint16_t tag) {
  for (const NamedTag& named : kNamedTags) {
    if (named.tag == tag) return &named;
  }
  return nullptr;
}

// Bytes per element of a TIFF field type, 0 for an unknown one. Types 11 and 12, the
// floating-point ones, have a size here but read_value turns them down.
std::uint64_t unit_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Holds the state of one block's walk, so an instance serves a single run. It keeps a view of the
// block, whose bytes must outlive it.
class ExifWalk {
 public:
  explicit ExifWalk(std::span<const std::uint8_t> block) : bytes_(block), n_(block.size()) {}

  void run(ReportDraft& draft);

 private:
  std::uint16_t u16(std::uint64_t p) const { return little_ ? bytes_.le16(p) : bytes_.be16(p); }
  std::uint32_t u32(std::uint64_t p) const { return little_ ? bytes_.le32(p) : bytes_.be32(p); }

  void walk_directories();
  void read_directory(std::uint64_t offset, DirectoryKind kind);
  void read_entry(std::uint64_t e, DirectoryKind kind);
  std::optional<ExifValue> read_value(std::uint64_t e) const;
  void add_coordinates();
  void sort_records();

  ByteView bytes_;
  std::uint64_t n_;
  // Set by run from the "II" or "MM" mark; u16 and u32 depend on it.
  bool little_ = true;
  std::vector<std::pair<std::uint64_t, DirectoryKind>> stack_;
  // Offsets already taken from the stack, whatever kind they were reached as.
  std::vector<std::uint64_t> visited_;
  int directories_read_ = 0;
  std::vector<MetadataRecord> records_;
  std::vector<std::string> notes_;
  std::optional<double> latitude_, longitude_;
  // The hemisphere flags stay apart from the degrees, since reference and value are separate
  // entries and either may be missing.
  bool southern_ = false, western_ = false, has_gps_ = false, thumbnail_ = false;
};

// Each header check guards the read after it: two bytes for the mark, four for the number 42,
// eight for the first offset. A failed check leaves one note and no records.
void ExifWalk::run(ReportDraft& draft) {
  const bool ii = n_ >= 2 && bytes_.u8(0) == 'I' && bytes_.u8(1) == 'I';
  const bool mm = n_ >= 2 && bytes_.u8(0) == 'M' && bytes_.u8(1) == 'M';
  if (!ii && !mm) {
    draft.add_note("An EXIF block is present but its byte-order mark is not readable.");
    return;
  }
  little_ = ii;
  if (n_ < 4 || u16(2) != 42) {
    draft.add_note("An EXIF block is present but its TIFF magic number is wrong.");
    return;
  }
  if (n_ < 8) {
    draft.add_note("The EXIF header ends before its first directory offset.");
    return;
  }
  stack_.push_back({u32(4), DirectoryKind::MAIN});
  walk_directories();
  // Must come before the sort, so that the coordinates take their place among the other records.
  add_coordinates();
  sort_records();
  for (auto& record : records_) draft.add_record(std::move(record));
  for (auto& note : notes_) draft.add_note(std::move(note));
  ContainerReport& report = draft.report();
  if (has_gps_) report.has_gps = true;
  if (thumbnail_) report.embedded_thumbnail = true;
}

void ExifWalk::walk_directories() {
  while (!stack_.empty()) {
    if (directories_read_ >= kMaxDirectories) {
      notes_.push_back("The EXIF directory chain was longer than KELVORAN will follow.");
      return;
    }
    const auto [offset, kind] = stack_.back();
    stack_.pop_back();
    // A directory that links back to itself or to an earlier one would otherwise be read again
    // until the limit. Repeats do not count towards the twelve.
    if (std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) continue;
    visited_.push_back(offset);
    ++directories_read_;
    if (!bytes_.has(offset, 2)) {
      notes_.push_back("An EXIF directory offset points past the block.");
      continue;
    }
    read_directory(offset, kind);
  }
}

// A directory is a 2-byte count, 12-byte entries and a 4-byte link. With two entries at offset 8,
// they start at 10 and 22 and the link is at 34.
void ExifWalk::read_directory(std::uint64_t offset, DirectoryKind kind) {
  const std::uint64_t count = std::min<std::uint64_t>(u16(offset), kMaxEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t e = offset + 2 + 12 * i;
    // Eight bytes cover tag, type and count; an entry whose value field is cut short may still
    // hold a small value, so read_entry and read_value check the rest themselves.
    if (!bytes_.has(e, 8)) break;
    read_entry(e, kind);
  }
  // Only the main directory's link is followed, so a chain of further directories ends at the
  // second.
  if (kind != DirectoryKind::MAIN) return;
  const std::uint64_t link_at = offset + 2 + 12 * count;
  if (!bytes_.has(link_at, 4)) return;
  const std::uint32_t link = u32(link_at);
  if (link == 0) return;
  thumbnail_ = true;
  stack_.push_back({link, DirectoryKind::THUMBNAIL});
}

void ExifWalk::read_entry(std::uint64_t e, DirectoryKind kind) {
  const std::uint16_t tag = u16(e);
  const bool has_value_field = bytes_.has(e, 12);
  // Pointers to other directories are queued rather than turned into records. They are handled
  // before read_value, so their declared type does not matter.
  if (tag == 0x8769) {
    if (has_value_field) stack_.push_back({u32(e + 8), DirectoryKind::EXIF});
    return;
  }
  if (tag == 0x8825) {
    has_gps_ = true;
    if (has_value_field) stack_.push_back({u32(e + 8), DirectoryKind::GPS});
    return;
  }
  const auto value = read_value(e);
  if (!value) return;
  if (kind == DirectoryKind::THUMBNAIL && (tag == 0x0201 || tag == 0x0202)) thumbnail_ = true;
  if (kind == DirectoryKind::GPS && tag >= 1 && tag <= 4) {
    const auto* text = std::get_if<std::string>(&*value);
    // A reference is text such as "S"; one of another type is ignored and the coordinate stays
    // positive.
    if (tag == 1 && text && !text->empty() && text->front() == 'S') southern_ = true;
    if (tag == 3 && text && !text->empty() && text->front() == 'W') western_ = true;
    if (tag == 2) latitude_ = gps_degrees(*value);
    if (tag == 4) longitude_ = gps_degrees(*value);
  }
  if (const NamedTag* named = named_tag(tag)) {
    std::string text = named->text(*value);
    // An empty text is how a formatter says that the value gives no record.
    if (!text.empty()) records_.push_back({std::string(group_of(kind)), std::string(named->key), std::move(text)});
  }
}

// Gives nothing for an unsupported type, a numeric array without elements or data outside the
// block. Integer arrays are reduced to their first element.
std::optional<ExifValue> ExifWalk::read_value(std::uint64_t e) const {
  const std::uint16_t type = u16(e + 2);
  const std::uint64_t unit = unit_size(type);
  if (unit == 0 || type == 11 || type == 12) return std::nullopt;
  const std::uint64_t values = std::min<std::uint64_t>(u32(e + 4), kMaxValues);
  const std::uint64_t size = values * unit;
  if (size > n_) return std::nullopt;
  std::uint64_t at = e + 8;
  // Up to four bytes sit in the entry itself; anything larger is replaced there by an offset. One
  // SHORT takes 2 bytes and is read at e + 8, one RATIONAL takes 8 and is read where the offset
  // points.
  if (size > 4) {
    if (!bytes_.has(e, 12)) return std::nullopt;
    at = u32(e + 8);
  }
  if (!bytes_.has(at, size)) return std::nullopt;
  switch (type) {
    case 1: case 6: case 7:
      if (values == 0) return std::nullopt;
      return ExifValue(std::int64_t{bytes_.u8(at)});
    case 2: {
      std::string text;
      for (std::uint64_t i = 0; i < size && text.size() < kMaxTextBytes; ++i) {
        const std::uint8_t b = bytes_.u8(at + i);
        if (b == 0) break;
        text += (b < 0x20 || b > 0x7E) ? ' ' : static_cast<char>(b);
      }
      const std::size_t first = text.find_first_not_of(' ');
      if (first == std::string::npos) return ExifValue(std::string());
      return ExifValue(text.substr(first, text.find_last_not_of(' ') - first + 1));
    }
    case 3:
      if (size < 2) return std::nullopt;
      // Small values fill the field from its first byte in both byte orders, so reading at its
      // start works for either: 00 06 00 00 in an "MM" block gives 6.
      return ExifValue(std::int64_t{u16(at)});
    case 8:
      if (size < 2) return std::nullopt;
      // The cast to 16 bits brings the sign back before widening: 0xFFFF becomes -1, not 65535.
      return ExifValue(std::int64_t{static_cast<std::int16_t>(u16(at))});
    case 4:
      if (size < 4) return std::nullopt;
      return ExifValue(std::int64_t{u32(at)});
    case 9:
      if (size < 4) return std::nullopt;
      return ExifValue(std::int64_t{static_cast<std::int32_t>(u32(at))});
    default: {  // 5 RATIONAL, 10 SRATIONAL
      std::vector<ExifRational> pairs;
      // The range check above covered all `values` elements, so the first eight are within the
      // block.
      const std::uint64_t count = std::min<std::uint64_t>(values, kMaxRationals);
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t num = u32(at + 8 * i), den = u32(at + 8 * i + 4);
        if (type == 10) {
          pairs.push_back({static_cast<std::int32_t>(num), static_cast<std::int32_t>(den)});
        } else {
          pairs.push_back({std::int64_t{num}, std::int64_t{den}});
        }
      }
      return ExifValue(std::move(pairs));
    }
  }
}

void ExifWalk::add_coordinates() {
  // One half of a position is of no use alone, so both must have been read.
  if (!latitude_ || !longitude_) return;
  // 33, 51 and 30 with reference "S" become -33.85833.
  const double latitude = southern_ ? -*latitude_ : *latitude_;
  const double longitude = western_ ? -*longitude_ : *longitude_;
  records_.push_back({"LOCATION", "Coordinates",
                      fixed_decimals(latitude, 5) + ", " + fixed_decimals(longitude, 5)});
}

void ExifWalk::sort_records() {
  if (records_.size() < 2) return;
  // Sorting brings equal records together, which std::unique needs. Being stable, it keeps entries
  // of the same group and key in reading order.
  std::stable_sort(records_.begin(), records_.end(), [](const MetadataRecord& a, const MetadataRecord& b) {
    if (a.group != b.group) return a.group < b.group;
    return a.key < b.key;
  });
  records_.erase(std::unique(records_.begin(), records_.end()), records_.end());
}

}  // namespace

void read_exif_block(std::span<const std::uint8_t> block, ReportDraft& draft) { ExifWalk(block).run(draft); }

}  // namespace kelvoran
