#pragma once
// Reads one EXIF block (a TIFF-structured byte run: a JPEG "Exif" segment's payload, a PNG
// eXIf chunk, a WebP "EXIF" chunk or a whole TIFF file) into readable records of the groups
// "EXIF", "EXIF THUMBNAIL" and "LOCATION". Never fails: damage becomes notes. The block's
// records are sorted and de-duplicated among themselves, then appended after the report's.
// Raises has_gps and embedded_thumbnail when the block shows them; never clears a flag and
// never sets has_exif (the caller does).
#include <span>
#include <cstdint>

#include "archaeology/container/container_report.hpp"

namespace kelvoran {

void read_exif_block(std::span<const std::uint8_t> block, ReportDraft& draft);

}  // namespace kelvoran
