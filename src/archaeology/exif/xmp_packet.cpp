#include "archaeology/exif/xmp_packet.hpp"

#include <string.h>

#include "archaeology/container/printable_text.hpp"
#include "core/utf8.hpp"

namespace kelvoran {

namespace {

constexpr std::size_t kMaxPropertyBytes = 400;

struct XmpProperty {
  std::string_view name;
  std::string_view key;
};

constexpr XmpProperty kProperties[] = {
    {"xmp:CreatorTool", "Creator tool"},   {"xmp:CreateDate", "Created"},
    {"xmp:ModifyDate", "Modified"},        {"xmp:MetadataDate", "Metadata written"},
    {"tiff:Model", "Camera model"},        {"tiff:Make", "Camera make"},
    {"photoshop:History", "Recorded history"}, {"dc:title", "Title"},
    {"dc:creator", "Creator"},
};

// The first occurrence of `needle` at or after `from`. A packet is kilobytes of markup in which
// a name's first character ("<", "x", "d", ...) is everywhere; the C library's substring search
// skips through it far quicker than trying each occurrence of that character.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Also keeps an empty text, which may have no storage at all, from the C library.
  if (text.size() - from < needle.size()) return std::string_view::npos;
  const void* found = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<std::string> text_between(std::string_view text, std::string_view opener, std::string_view closer) {
  const std::size_t open = find_from(text, opener, 0);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + opener.size();
  const std::size_t close = find_from(text, closer, start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(start, close - start);
  while (!inner.empty() && is_space(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && is_space(inner.back())) inner.remove_suffix(1);
  if (inner.empty() || inner.size() > kMaxPropertyBytes) return std::nullopt;
  return std::string(inner);
}

void read_xmp_packet(std::span<const std::uint8_t> packet, ReportDraft& draft) {
  const std::string_view text(reinterpret_cast<const char*>(packet.data()), packet.size());
  if (!is_valid_utf8(text)) {
    draft.add_note("An XMP packet is present but is not valid UTF-8.");
    return;
  }
  for (const XmpProperty& property : kProperties) {
    const std::string name(property.name);
    auto found = text_between(text, name + "=\"", "\"");
    if (!found) found = text_between(text, "<" + name + ">", "</" + name + ">");
    if (found) draft.add_record("XMP", std::string(property.key), printable_text(*found));
  }
}

}  // namespace kelvoran
