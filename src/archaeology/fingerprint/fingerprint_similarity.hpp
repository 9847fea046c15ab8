#pragma once
// How alike two fingerprints are, by their hashes, colour and edge histograms: the distances,
// overlaps, signal and reason sentence that the survey, the memory search and the continuity
// trace all rank by. Pure functions of the fingerprints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archaeology/fingerprint/fingerprint.hpp"

namespace kelvoran {

inline constexpr uint32_t kSentenceHashWindowBits = 28;  // this distance or less gives the hash sentence
inline constexpr double kColourOverlapThreshold = 0.42;
inline constexpr double kEdgeOverlapThreshold = 0.62;
inline constexpr uint32_t kUnreadableHashDistance = 64;

// A hash text as an unsigned 64-bit hexadecimal number: one optional leading '+', then at least
// one hex digit of either case and nothing else; values needing more than 64 bits are refused.
std::optional<uint64_t> parse_hash_text(std::string_view text);

// Differing bits, 0 to 64; 64 when either text does not parse.
uint32_t perceptual_hash_distance(std::string_view a, std::string_view b);
// The smallest of the average, difference and perceptual hash distances.
uint32_t closest_hash_distance(const Fingerprint& a, const Fingerprint& b);

// Differing bits of two parsed hashes, 0 to 64; kUnreadableHashDistance when either is missing.
uint32_t hash_bit_distance(const std::optional<uint64_t>& a, const std::optional<uint64_t>& b);

// The reason the candidate is worth examining, or nullopt (dropped at the signal stage).
std::optional<std::string> similarity_sentence(const Fingerprint& subject, const Fingerprint& candidate);
// The strongest of the hash, colour and edge terms, normally 0 to 1.
double similarity_signal(const Fingerprint& subject, const Fingerprint& candidate);

// The overlaps of the signal stage; nullopt when the histograms cannot be compared.
std::optional<double> colour_overlap(const Fingerprint& subject, const Fingerprint& candidate);
std::optional<double> edge_overlap(const Fingerprint& subject, const Fingerprint& candidate);

// The signal order shared by the memory search and the continuity trace: signal descending,
// then content hash ascending byte by byte; signals that do not compare tie. true: a first.
bool signal_order_before(double signal_a, std::string_view hash_a, double signal_b, std::string_view hash_b);

}  // namespace kelvoran
