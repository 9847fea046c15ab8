/*
 * Compares two fingerprints by hash bits, colour shares and edge shares, and turns the outcome
 * into a number for ranking or a sentence for the reader. Hash texts are parsed and compared bit
 * by bit, and histograms are compared by summing the smaller share of each cell. The signal takes
 * the strongest of the three terms, whereas the sentence tries them in a fixed order and stops at
 * the first that passes its threshold. Unreadable or incomparable input weakens a term instead of
 * causing an error.
 */
#include "archaeology/fingerprint/fingerprint_similarity.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace kelvoran {
namespace {

// Sum over the cells of the smaller value; a value that is not a number yields to the other.
double sum_of_minima(const std::vector<double>& a, const std::vector<double>& b) {
  // Indexes both lists by the first one's length, so callers must check that the lengths are
  // equal. If both values of a cell are NaN, the sum becomes NaN.
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double x = a[i];
    const double y = b[i];
    if (std::isnan(x)) sum += y;
    else if (std::isnan(y)) sum += x;
    else sum += std::min(x, y);
  }
  return sum;
}

double clamp_unit(double v) { return std::isnan(v) ? v : std::clamp(v, 0.0, 1.0); }

// The clamped overlap as a whole percentage, an exact half going to the even neighbour.
long whole_percent(double overlap) { return std::lrint(clamp_unit(overlap) * 100); }

}  // namespace

// The exclusive or leaves a 1 wherever the hashes differ: 1111 against 0011 leaves 1100, a
// distance of 2.
uint32_t hash_bit_distance(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b) {
  if (!a || !b) return kUnreadableHashDistance;
  return static_cast<uint32_t>(std::popcount(*a ^ *b));
}

std::optional<uint64_t> parse_hash_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // Tested before the shift, so the top digit is never lost. Leading zeros do not count against
    // the limit: a text of 17 digits that begins with 0 still parses.
    if (value >> 60 != 0) return std::nullopt;  // one more digit would need more than 64 bits
    value = (value << 4) | digit;
  }
  return value;
}

uint32_t perceptual_hash_distance(std::string_view a, std::string_view b) {
  return hash_bit_distance(parse_hash_text(a), parse_hash_text(b));
}

uint32_t closest_hash_distance(const Fingerprint& a, const Fingerprint& b) {
  return std::min({perceptual_hash_distance(a.ahash, b.ahash), perceptual_hash_distance(a.dhash, b.dhash),
                   perceptual_hash_distance(a.phash, b.phash)});
}

std::optional<double> colour_overlap(const Fingerprint& subject, const Fingerprint& candidate) {
  const auto& a = subject.colour_histogram;
  const auto& b = candidate.colour_histogram;
  if (a.empty() || a.size() != b.size()) return std::nullopt;
  // Each channel's shares add up to about 1, so three channels could reach 3 and are divided by 96
  // / 32 = 3. The floor of 1 avoids dividing by 0 for histograms shorter than 32 bins.
  const double channels = static_cast<double>(std::max<size_t>(a.size() / 32, 1));
  return clamp_unit(sum_of_minima(a, b) / channels);
}

// No division by channels is needed, because the edge shares of all eight orientations add up to
// about 1 together. Unlike the colour overlap, two empty histograms are comparable here and give
// 0.
std::optional<double> edge_overlap(const Fingerprint& subject, const Fingerprint& candidate) {
  const auto& a = subject.edge_histogram;
  const auto& b = candidate.edge_histogram;
  if (a.size() != b.size()) return std::nullopt;
  return clamp_unit(sum_of_minima(a, b));
}

double similarity_signal(const Fingerprint& subject, const Fingerprint& candidate) {
  // A distance of 8 gives 1 - 8/64 = 0.875, and unreadable hashes give 0, so they cannot raise the
  // signal.
  const double hash_term = 1.0 - static_cast<double>(closest_hash_distance(subject, candidate)) / 64.0;
  const double colour_term = colour_overlap(subject, candidate).value_or(0.0);
  const double edge_term = edge_overlap(subject, candidate).value_or(0.0);
  double best = hash_term;
  for (const double term : {colour_term, edge_term}) {
    // A NaN overlap is passed over, so it can neither win nor hide a usable term.
    if (!std::isnan(term) && (std::isnan(best) || term > best)) best = term;
  }
  return best;
}

std::optional<std::string> similarity_sentence(const Fingerprint& subject, const Fingerprint& candidate) {
  // The hash comes first, so a candidate at distance 28 gets the hash sentence even when its
  // colours match better; at 29 the colour and then the edge overlap are tried. A NaN overlap
  // fails its threshold test.
  const uint32_t d = closest_hash_distance(subject, candidate);
  if (d <= kSentenceHashWindowBits) {
    return fmt::format(
        "Its closest perceptual hash is {} bits from the subject's, within the 28-bit window worth examining.", d);
  }
  if (const auto colour = colour_overlap(subject, candidate); colour && *colour >= kColourOverlapThreshold) {
    return fmt::format(
        "Its colour distribution overlaps the subject's by {}%, which is enough to be worth examining, and on its "
        "own means nothing.",
        whole_percent(*colour));
  }
  if (const auto edge = edge_overlap(subject, candidate); edge && *edge >= kEdgeOverlapThreshold) {
    return fmt::format(
        "Its edge structure overlaps the subject's by {}%. Edge structure survives colour changes that destroy a "
        "histogram, so this catches recoloured versions.",
        whole_percent(*edge));
  }
  return std::nullopt;
}

bool signal_order_before(double signal_a, std::string_view hash_a, double signal_b, std::string_view hash_b) {
  if (signal_a > signal_b) return true;
  if (signal_b > signal_a) return false;
  return hash_a < hash_b;
}

}  // namespace kelvoran
