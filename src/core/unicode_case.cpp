/*
 * Lower-cases UTF-8 text: the bytes are validated, decoded to code points, then mapped one by one
 * and encoded again into the result. Decoding everything first lets the sigma rule look at the
 * letters on both sides. The mapping tries ASCII, capital sigma, the multi-character table and the
 * single-character table in that order, and a code point found in none is copied unchanged. The
 * binary searches rely on the included tables being sorted.
 */
#include "core/unicode_case.hpp"

#include <algorithm>
#include <vector>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

#include "core/unicode_lowercase_table.inc"

// Takes the length from the lead byte and does not check the continuation bytes, so the caller
// must validate first. Example: C3 89 gives (0x03 << 6) | 0x09 = 0xC9.
std::vector<char32_t> decode(std::string_view bytes) {  // bytes known to be valid UTF-8
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

template <size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t cp) {
  // Finds the first range that starts after cp; with sorted, separate ranges only the one before
  // it can hold cp. When cp lies below every range there is none before it.
  const auto* it = std::upper_bound(std::begin(table), std::end(table), cp,
                                    [](char32_t value, const CodeRange& r) { return value < r.first; });
  return it != std::begin(table) && cp <= (it - 1)->last;
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

// Final_Sigma: a cased letter comes before (case-ignorables skipped) and none comes after.
bool final_sigma_at(const std::vector<char32_t>& text, size_t index) {
  bool cased_before = false;
  for (size_t i = index; i-- > 0;) {
    if (is_case_ignorable(text[i])) continue;
    cased_before = is_cased(text[i]);
    break;
  }
  if (!cased_before) return false;
  for (size_t i = index + 1; i < text.size(); ++i) {
    if (is_case_ignorable(text[i])) continue;
    return !is_cased(text[i]);
  }
  // Nothing but case-ignorables follows, if anything, so the sigma ends its word.
  return true;
}

}  // namespace

std::optional<std::string> utf8_to_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const std::vector<char32_t> points = decode(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const char32_t cp = points[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
      continue;
    }
    if (cp == 0x03A3) {
      encode(final_sigma_at(points, i) ? 0x03C2 : 0x03C3, out);
      continue;
    }
    const auto multi = std::find_if(std::begin(kLowerMulti), std::end(kLowerMulti),
                                    [cp](const LowerMulti& m) { return m.from == cp; });
    if (multi != std::end(kLowerMulti)) {
      for (char32_t piece : multi->to) {
        // Zeros fill the unused places of a mapping and are not written.
        if (piece != 0) encode(piece, out);
      }
      continue;
    }
    const auto* single = std::lower_bound(std::begin(kLowerSingle), std::end(kLowerSingle), cp,
                                          [](const LowerPair& p, char32_t value) { return p.from < value; });
    // The search may land on the next larger entry or the end, so the match is confirmed before
    // its mapping is used.
    encode(single != std::end(kLowerSingle) && single->from == cp ? single->to : cp, out);
  }
  return out;
}

}  // namespace kelvoran
