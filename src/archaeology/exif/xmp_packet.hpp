#pragma once
// Picks nine properties out of an XMP packet, searched as text (not parsed as XML), in the
// attribute form name="…" or the element form <name>…</name>; appends up to nine "XMP" records,
// or one note when the packet is not UTF-8.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "archaeology/container/container_report.hpp"

namespace kelvoran {

void read_xmp_packet(std::span<const std::uint8_t> packet, ReportDraft& draft);

// The text between the first `opener` and the first `closer` after it, trimmed, when it is
// 1 to 400 bytes long; later occurrences are not tried.
std::optional<std::string> text_between(std::string_view text, std::string_view opener, std::string_view closer);

}  // namespace kelvoran
