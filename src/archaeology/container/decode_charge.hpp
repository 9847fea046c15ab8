#pragma once
// What a decode is charged against the budget of decoded bytes that every pool of the program
// shares: the size its pixels will take, as the file's header declares it (width x height x
// channels x bytes per sample, in the layout the codec layer decodes to), known before a byte is
// decoded. A large decode then waits for room while small ones go on.
#include <cstdint>
#include <memory>
#include <span>

#include "analysis/image/image_codec.hpp"
#include "archaeology/container/container_report.hpp"
#include "core/byte_budget.hpp"

namespace kelvoran {

// A budget of decoded bytes: small requests go past a large one that waits.
std::shared_ptr<ByteBudget> make_decode_budget(std::uint64_t capacity);

// The declared size of the decode of bytes whose head gave `report`, at most kMaxDecodeBytes
// (the decoder refuses anything larger before allocating it). A format the codec layer does not
// decode is charged nothing (it fails at once); one whose size the head does not say is charged
// the whole decode limit.
std::uint64_t declared_decode_bytes(const ContainerReport& report, std::span<const std::uint8_t> bytes);
// The same, the head of the bytes analysed here.
std::uint64_t declared_decode_bytes(std::span<const std::uint8_t> bytes);

// A decode and the room it holds in the budget, for as long as the pixels are kept.
struct ChargedDecode {
  ByteBudget::Hold hold;
  CodecResult<DecodedImage> image;
};

// Waits for room for the declared size, then decodes; without a budget, decodes at once.
ChargedDecode decode_within(ByteBudget& budget, std::span<const std::uint8_t> bytes);
ChargedDecode decode_within(ByteBudget* budget, std::span<const std::uint8_t> bytes);

}  // namespace kelvoran
