/*
 * Runs the renderer program on an open SVG descriptor and sorts the way it ended into a result or
 * an error. rasterize_svg passes the limits and edges to the child, interpret judges its end and
 * exit status, and read_pngs splits the output of a successful run into images. An outcome the
 * drawing can cause is a result; a renderer that cannot start or breaks its protocol is an error.
 */
#include "analysis/vector/svg_rasterizer.hpp"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "analysis/vector/bounded_child.hpp"
#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// The renderer's exit statuses (kelvoran-svg-render).
constexpr int kUnreadable = 2;
constexpr int kOutOfMemory = 3;
// Three thumbnails of at most 480 x 480 pixels come to a few megabytes at the very worst.
constexpr std::size_t kMaxOutput = 32u << 20;
constexpr std::size_t kMaxReason = 2048;

SvgRaster over_limits(std::string reason) { return {SvgRaster::Outcome::over_limits, {}, std::move(reason)}; }

EngineError renderer_failure(std::string what) { return internal_error("the vector renderer " + std::move(what)); }

// "png {length}\n" and the bytes, once per edge, and nothing after them.
Result<std::vector<std::string>> read_pngs(std::string_view output, std::size_t count) {
  std::vector<std::string> pngs;
  while (pngs.size() < count) {
    const auto newline = output.find('\n');
    if (!output.starts_with("png ") || newline == std::string_view::npos) break;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(output.data() + 4, output.data() + newline, length);
    // The number must fill the line up to the newline and fit in what follows. For "png 5\n" and
    // five bytes, newline is 5, the digits span offsets 4 to 5, and 11 bytes are then removed.
    if (error != std::errc() || end != output.data() + newline || length > output.size() - newline - 1) break;
    pngs.emplace_back(output.substr(newline + 1, length));
    output.remove_prefix(newline + 1 + length);
  }
  // Each break above leaves too few images, so this check catches malformed and cut output as well
  // as trailing bytes.
  if (pngs.size() != count || !output.empty()) return fail(renderer_failure("answered in a form it never writes"));
  return pngs;
}

std::string unreadable_reason(std::string_view output) {
  output.remove_prefix(std::min(output.size(), std::string_view("unreadable ").size()));
  output = output.substr(0, output.find('\n'));
  // The cut comes before the conversion because it can split a multi-byte character.
  return utf8_lossy(output.substr(0, kMaxReason));
}

Result<SvgRaster> interpret(const ChildRun& run, const VectorRenderLimits& limits, std::size_t count) {
  switch (run.end) {
    case ChildRun::End::timed_out:
      return over_limits(fmt::format("it took longer than {} ms",
                                     std::chrono::duration_cast<std::chrono::milliseconds>(limits.wall_time).count()));
    case ChildRun::End::signalled: return over_limits(fmt::format("the renderer ended by signal {}", run.code));
    case ChildRun::End::output_overflow: return fail(renderer_failure("wrote more than any thumbnail needs"));
    case ChildRun::End::exited: break;
  }
  if (run.code == kOutOfMemory) return over_limits(fmt::format("it needed more than {} MiB", limits.memory_bytes >> 20));
  // Status 2 without the prefix falls through to the failure below.
  if (run.code == kUnreadable && run.output.starts_with("unreadable ")) {
    return SvgRaster{SvgRaster::Outcome::unreadable, {}, unreadable_reason(run.output)};
  }
  if (run.code != 0) return fail(renderer_failure(fmt::format("failed with exit status {}", run.code)));
  KV_ASSIGN(pngs, read_pngs(run.output, count));
  return SvgRaster{SvgRaster::Outcome::drawn, std::move(pngs), {}};
}

}  // namespace

Result<SvgRaster> rasterize_svg(const VectorRenderLimits& limits, int svg_fd, std::span<const std::uint32_t> edges) {
  // The memory cap goes first; the edges follow in the order their PNGs are read back.
  std::vector<std::string> arguments{std::to_string(limits.memory_bytes)};
  for (const std::uint32_t edge : edges) arguments.push_back(std::to_string(edge));
  KV_ASSIGN(run, run_bounded_child(limits.renderer, arguments, svg_fd, {limits.wall_time, kMaxOutput}));
  return interpret(run, limits, edges.size());
}

}  // namespace kelvoran
