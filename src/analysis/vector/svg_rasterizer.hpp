#pragma once
// Drawing an SVG document as PNG images by the renderer program (kelvoran-svg-render), so that
// no drawing is ever parsed or laid out inside this process or the page's web process.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/engine_error.hpp"

namespace kelvoran {

// Where the renderer is and what one drawing may cost it.
struct VectorRenderLimits {
  std::string renderer;                                 // absolute path of kelvoran-svg-render
  std::chrono::nanoseconds wall_time = std::chrono::seconds(2);
  std::uint64_t memory_bytes = 268435456;               // its address space
};

struct SvgRaster {
  enum class Outcome { drawn, unreadable, over_limits };
  Outcome outcome = Outcome::drawn;
  std::vector<std::string> pngs;  // drawn: one PNG per edge asked for, in that order
  std::string reason;             // unreadable: the renderer's message; over_limits: the limit
};

// The longest side of each PNG is its edge. The renderer is killed when it runs past the wall
// time; one that dies (its allocations fail at the memory cap) is over the limits too. IoAt when
// the renderer cannot be started; Internal when it fails in a way no drawing explains.
Result<SvgRaster> rasterize_svg(const VectorRenderLimits& limits, int svg_fd, std::span<const std::uint32_t> edges);

}  // namespace kelvoran
