// A TIFF file is described from its metadata: the file is one EXIF block.
#include <charconv>

#include "archaeology/container/container_walks.hpp"
#include "archaeology/exif/exif_block.hpp"

namespace kelvoran::container_detail {

namespace {

// An unsigned 32-bit decimal: digits with an optional leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void walk_tiff(ByteView bytes, ReportDraft& draft) {
  ContainerReport& report = draft.report();
  report.has_exif = true;
  // Directories may lie anywhere in the file: a head only partly at hand asks for the rest here.
  read_exif_block(bytes.span(), draft);
  for (const MetadataRecord& record : report.records) {
    if (record.group != "EXIF") continue;
    if (record.key == "Image width") report.width = parse_u32(record.value);
    if (record.key == "Image height") report.height = parse_u32(record.value);
  }
  draft.add_note("TIFF structure is described from its metadata; this build does not decode TIFF pixels.");
}

}  // namespace kelvoran::container_detail
