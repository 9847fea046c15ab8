#pragma once
// The walks of each container format. Each adds to the report being drafted and never fails.
#include <cstdint>

#include "archaeology/container/byte_view.hpp"
#include "archaeology/container/container_report.hpp"

namespace kelvoran::container_detail {

void walk_png(ByteView bytes, ReportDraft& draft);
void walk_gif(ByteView bytes, ReportDraft& draft);
void walk_bmp(ByteView bytes, ReportDraft& draft);
void walk_webp(ByteView bytes, ReportDraft& draft);
void walk_tiff(ByteView bytes, ReportDraft& draft);

}  // namespace kelvoran::container_detail
