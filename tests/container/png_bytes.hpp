/*
 * Builds PNG test input by joining strings: signature, header chunk, further chunks, end chunk.
 * The length field is taken from the data, so it is right unless a test cuts the result.
 */
#pragma once
// Hand-made PNG chunks for the edge cases (checksums are not read, so they are left zero).
#include <cstdint>
#include <string>

namespace kelvoran::testing {

// Each cast keeps the low 8 bits of the shifted value, so 300 becomes 00 00 01 2C.
inline std::string be32_bytes(std::uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  // The length covers the data alone, not the type or checksum.
  return be32_bytes(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
}

inline const std::string kPngSignature = "\x89PNG\r\n\x1A\n";

inline std::string png_ihdr(std::uint32_t w, std::uint32_t h, int depth, int colour_type, int interlace = 0) {
  return png_chunk("IHDR", be32_bytes(w) + be32_bytes(h) +
                               std::string{static_cast<char>(depth), static_cast<char>(colour_type), 0, 0,
                                           static_cast<char>(interlace)});
}

inline std::string png_end() { return png_chunk("IEND", ""); }

}  // namespace kelvoran::testing
