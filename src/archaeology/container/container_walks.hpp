#pragma once
// The walks of each container format. Each adds to the report being drafted and never fails.
#include <cstdint>
#include <span>

#include "archaeology/container/container_report.hpp"

namespace kelvoran::container_detail {

void walk_png(std::span<const std::uint8_t> bytes, ReportDraft& draft);
void walk_gif(std::span<const std::uint8_t> bytes, ReportDraft& draft);
void walk_bmp(std::span<const std::uint8_t> bytes, ReportDraft& draft);
void walk_webp(std::span<const std::uint8_t> bytes, ReportDraft& draft);
void walk_tiff(std::span<const std::uint8_t> bytes, ReportDraft& draft);

}  // namespace kelvoran::container_detail
