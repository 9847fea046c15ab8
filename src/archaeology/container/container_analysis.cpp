/*
 * Recognises an image container by its leading bytes and has the walk for that format describe it
 * in a report. Both public analyses go through analyse_view, which picks the walk, finishes the
 * draft and adds a note when only a head was read. They differ in the view they build: one holds
 * all its bytes, the other stands for a longer head and notices when a walk reads past the prefix.
 */
#include "archaeology/container/container_analysis.hpp"

#include <fmt/format.h>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_walks.hpp"
#include "archaeology/container/jpeg_segments.hpp"

namespace kelvoran {

namespace {

ContainerFormat detect_format(ByteView b) {
  const std::uint64_t n = b.size();
  if (n >= 8 && b.starts_with("\x89PNG\r\n\x1A\n")) return ContainerFormat::PNG;
  if (n >= 3 && b.starts_with("\xFF\xD8\xFF")) return ContainerFormat::JPEG;
  if (n >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return ContainerFormat::GIF;
  // RIFF also wraps other kinds of file, so the form name at byte 8 must be WEBP as well.
  if (n >= 12 && b.starts_with("RIFF") && b.sub(8, 4).starts_with("WEBP")) return ContainerFormat::WEB_P;
  if (n >= 2 && b.starts_with("BM")) return ContainerFormat::BMP;
  // The signatures contain a zero byte, so their length is given; without it "MM\0*" would end
  // after "MM".
  if (n >= 4 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4)))) {
    return ContainerFormat::TIFF;
  }
  return ContainerFormat::UNRECOGNISED;
}

// The head-read note depends on the number of bytes the view stands for, not on those at hand.
ContainerReport analyse_view(ByteView bytes, std::uint64_t byte_size) {
  const ContainerFormat format = detect_format(bytes);
  ReportDraft draft(new_container_report(format, byte_size));
  switch (format) {
    case ContainerFormat::PNG: container_detail::walk_png(bytes, draft); break;
    case ContainerFormat::JPEG: walk_jpeg_segments(bytes, draft); break;
    case ContainerFormat::GIF: container_detail::walk_gif(bytes, draft); break;
    case ContainerFormat::WEB_P: container_detail::walk_webp(bytes, draft); break;
    case ContainerFormat::BMP: container_detail::walk_bmp(bytes, draft); break;
    case ContainerFormat::TIFF: container_detail::walk_tiff(bytes, draft); break;
    case ContainerFormat::UNRECOGNISED:
      draft.add_note("The leading bytes match no image format KELVORAN knows.");
      break;
  }
  ContainerReport report = std::move(draft).finish();
  const std::uint64_t n = bytes.size();
  // A view shorter than kContainerHeadBytes gets no such note, even when the file is larger.
  if (n < byte_size && n >= kContainerHeadBytes) {
    report.notes.push_back(fmt::format(
        "Only the first {} of {} bytes were read; anything beyond that is not described.", n, byte_size));
  }
  return report;
}

}  // namespace

ContainerFormat detect_container_format(std::span<const std::uint8_t> bytes) { return detect_format(ByteView(bytes)); }

ContainerReport analyse_container(std::span<const std::uint8_t> bytes, std::uint64_t byte_size) {
  return analyse_view(ByteView(bytes), byte_size);
}

std::optional<ContainerReport> analyse_container_prefix(std::span<const std::uint8_t> prefix, std::uint64_t head_size,
                                                       std::uint64_t byte_size) {
  // The view and the parts cut from it point at this flag, so it must outlive them.
  bool wanted_more = false;
  ContainerReport report = analyse_view(ByteView(prefix, head_size, wanted_more), byte_size);
  // Bytes past the prefix were read as zeros, so the report cannot be relied on and is dropped; an
  // empty answer means more bytes are needed.
  if (wanted_more) return std::nullopt;
  return report;
}

}  // namespace kelvoran
