#include "archaeology/container/decode_charge.hpp"

#include <algorithm>
#include <memory>

#include "archaeology/container/container_analysis.hpp"

namespace kelvoran {
namespace {

bool is_grey(const ContainerReport& report) {
  return report.colour_model && report.colour_model->starts_with("GREYSCALE");
}

// Channels of the decoded layout, as each decoder chooses it from the header: palettes expand to
// RGB, a PNG's tRNS chunk becomes alpha, a JPEG comes out grey or RGB, a GIF as RGBA on its
// screen, an animated WebP needs its decoder's two canvases beside the frame.
unsigned decoded_channels(const ContainerReport& report) {
  const bool alpha = report.declared_alpha.value_or(false);
  switch (report.format) {
    case ContainerFormat::PNG: return (is_grey(report) ? 1u : 3u) + (alpha ? 1u : 0u);
    case ContainerFormat::JPEG: return is_grey(report) ? 1u : 3u;
    case ContainerFormat::GIF: return 4;
    // A file of animation frames goes to the animation decoder even when it holds one frame.
    case ContainerFormat::WEB_P: return report.animated || report.frame_count ? 12u : alpha ? 4u : 3u;
    default: return alpha ? 4u : 3u;
  }
}

}  // namespace

std::shared_ptr<ByteBudget> make_decode_budget(std::uint64_t capacity) {
  return std::make_shared<ByteBudget>(capacity, ByteBudget::Admission::WhateverFits);
}

std::uint64_t declared_decode_bytes(const ContainerReport& report, std::span<const std::uint8_t> bytes) {
  if (!detect_image_format(bytes)) return 0;
  if (!report.width || !report.height) return kMaxDecodeBytes;
  const std::uint64_t sample_bytes = report.format == ContainerFormat::PNG && report.bit_depth == 16 ? 2 : 1;
  // Both sides are below 2^32 and the factors small: the product cannot overflow.
  const std::uint64_t declared =
      std::uint64_t{*report.width} * *report.height * decoded_channels(report) * sample_bytes;
  return std::min(declared, kMaxDecodeBytes);
}

std::uint64_t declared_decode_bytes(std::span<const std::uint8_t> bytes) {
  const ContainerReport report = analyse_container(bytes.first(std::min<std::size_t>(bytes.size(), kContainerHeadBytes)),
                                                   bytes.size());
  return declared_decode_bytes(report, bytes);
}

ChargedDecode decode_within(ByteBudget& budget, std::span<const std::uint8_t> bytes) {
  ByteBudget::Hold hold = budget.acquire(declared_decode_bytes(bytes));
  return {std::move(hold), decode_image(bytes)};
}

ChargedDecode decode_within(ByteBudget* budget, std::span<const std::uint8_t> bytes) {
  if (!budget) return {ByteBudget::Hold(), decode_image(bytes)};
  return decode_within(*budget, bytes);
}

}  // namespace kelvoran
