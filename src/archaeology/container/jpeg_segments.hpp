#pragma once
// The marker segments of a JPEG up to its first scan: frame header, JFIF, EXIF, XMP, ICC,
// Photoshop (IPTC) and Adobe markers, the quantisation tables and from them the quality
// estimate. Never fails; the entropy-coded data is never read.
#include <cstdint>
#include <span>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_report.hpp"

namespace kelvoran {

// `bytes` begin with FF D8 FF; the view may stand for a head only partly at hand (byte_view.hpp).
void walk_jpeg_segments(std::span<const std::uint8_t> bytes, ReportDraft& draft);
void walk_jpeg_segments(ByteView bytes, ReportDraft& draft);

}  // namespace kelvoran
