/*
 * Writes an image analysis as JSON and reads it back with strict checks. The writer and the parser
 * agree only through their key strings and the enumeration name functions, so a change to either
 * must be made on both sides. Parsing goes from the whole document to its fields through small
 * typed readers, each of which looks up a key, checks the JSON type and range, and returns either
 * the value or an error naming the key. The magnitude bands are only written here.
 */
#include "analysis/image/image_analysis_json.hpp"

#include <limits>

#include <fmt/format.h>

namespace kelvoran {
namespace {

Json dimensions_json(const Dimensions& d) {
  Json j = Json::object();
  j["width"] = d.width;
  j["height"] = d.height;
  return j;
}

// These keys are the ones read_region asks for; renaming one here alone makes stored analyses with
// regions fail to parse.
Json region_json(const RegionChange& r) {
  Json j = Json::object();
  j["row"] = r.row;
  j["column"] = r.column;
  j["label"] = r.label;
  j["changed_percent"] = r.changed_percent;
  j["share_of_frame"] = r.share_of_frame;
  j["mean_difference"] = r.mean_difference;
  return j;
}

// Field readers: each names the key that failed.
EngineError shape_error(std::string_view key, std::string_view wanted) {
  return invalid(fmt::format("image analysis field {} is missing or not {}", key, wanted));
}

// The result points into the given object, not to a copy, so it is valid only while that object
// lives unchanged.
Result<const Json*> field(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return fail(invalid(fmt::format("image analysis field {} is missing", key)));
  return &*it;
}

Result<std::uint64_t> read_unsigned(const Json& object, std::string_view key, std::uint64_t max) {
  KV_ASSIGN(value, field(object, key));
  // Negative integers must be refused before the conversion below, which would wrap -1 to a huge
  // unsigned value. A number with a fraction part, even 3.0, is not an integer and is refused too.
  if (!value->is_number_integer() || (value->is_number_integer() && !value->is_number_unsigned() && value->get<std::int64_t>() < 0)) {
    return fail(shape_error(key, "an unsigned integer"));
  }
  const std::uint64_t v = value->get<std::uint64_t>();
  // Callers narrow the result afterwards, so max has to be the largest value of their target type.
  // With the 32-bit limit, 4294967295 passes and 4294967296 is an error instead of becoming 0.
  if (v > max) return fail(shape_error(key, "in range"));
  return v;
}

Result<double> read_real(const Json& object, std::string_view key) {
  KV_ASSIGN(value, field(object, key));
  // Integers count as numbers, so a stored 0 or 100 is accepted and read as a double.
  if (!value->is_number()) return fail(shape_error(key, "a number"));
  return value->get<double>();
}

Result<std::string> read_text(const Json& object, std::string_view key) {
  KV_ASSIGN(value, field(object, key));
  if (!value->is_string()) return fail(shape_error(key, "a string"));
  return value->get<std::string>();
}

Result<bool> read_bool(const Json& object, std::string_view key) {
  KV_ASSIGN(value, field(object, key));
  // Only true and false pass; 0, 1 and the string "true" are refused.
  if (!value->is_boolean()) return fail(shape_error(key, "a boolean"));
  return value->get<bool>();
}

// Turns a name back into its value by calling the writer's own name function on each listed value
// and comparing exactly, case included. No second table of names has to be kept in step.
template <class E, std::size_t N>
Result<E> read_enum(const Json& object, std::string_view key, const E (&values)[N], std::string_view (*name)(E)) {
  KV_ASSIGN(text, read_text(object, key));
  for (E v : values) {
    if (name(v) == text) return v;
  }
  return fail(invalid(fmt::format("image analysis field {} has the unknown value {}", key, text)));
}

// An error inside the nested object names only "width" or "height", not the outer key, so the
// message doesn't tell "before" from "after".
Result<Dimensions> read_dimensions(const Json& object, std::string_view key) {
  KV_ASSIGN(value, field(object, key));
  if (!value->is_object()) return fail(shape_error(key, "an object"));
  constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
  KV_ASSIGN(width, read_unsigned(*value, "width", u32));
  KV_ASSIGN(height, read_unsigned(*value, "height", u32));
  return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<RegionChange> read_region(const Json& value) {
  // An array entry has no key of its own, so a wrong entry is reported under "regions".
  if (!value.is_object()) return fail(shape_error("regions", "a list of objects"));
  constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
  RegionChange r;
  KV_ASSIGN(row, read_unsigned(value, "row", u32));
  KV_ASSIGN(column, read_unsigned(value, "column", u32));
  r.row = static_cast<std::uint32_t>(row);
  r.column = static_cast<std::uint32_t>(column);
  KV_ASSIGN(label, read_text(value, "label"));
  r.label = std::move(label);
  KV_ASSIGN(changed, read_real(value, "changed_percent"));
  KV_ASSIGN(share, read_real(value, "share_of_frame"));
  KV_ASSIGN(mean, read_real(value, "mean_difference"));
  r.changed_percent = changed;
  r.share_of_frame = share;
  r.mean_difference = mean;
  return r;
}

// The values read_enum can recognise. An enumerator left out of its list would still be written,
// but parsing it would fail as an unknown value.
constexpr PerceptualConfidence kConfidences[] = {PerceptualConfidence::IDENTICAL, PerceptualConfidence::HIGH,
                                                 PerceptualConfidence::MODERATE, PerceptualConfidence::LOW};
constexpr ColourVerdict kVerdicts[] = {ColourVerdict::UNCHANGED, ColourVerdict::SHIFTED, ColourVerdict::REDISTRIBUTED};
constexpr ChangeMagnitude kMagnitudes[] = {ChangeMagnitude::NEGLIGIBLE, ChangeMagnitude::MINIMAL,
                                           ChangeMagnitude::MINOR, ChangeMagnitude::SUBSTANTIAL,
                                           ChangeMagnitude::MAJOR};

}  // namespace

Json image_analysis_json(const ImageAnalysis& a) {
  Json j = Json::object();
  j["before"] = dimensions_json(a.before);
  j["after"] = dimensions_json(a.after);
  j["dimensions_changed"] = a.dimensions_changed;
  j["perceptual_distance"] = a.perceptual_distance;
  j["perceptual_hash_before"] = a.perceptual_hash_before;
  j["perceptual_hash_after"] = a.perceptual_hash_after;
  j["structural_similarity"] = perceptual_confidence_name(a.structural_similarity);
  j["changed_area_percent"] = a.changed_area_percent;
  j["mean_difference"] = a.mean_difference;
  j["colour_intersection"] = a.colour_intersection;
  j["colour_verdict"] = colour_verdict_name(a.colour_verdict);
  j["visual_change_score"] = a.visual_change_score;
  j["magnitude"] = change_magnitude_name(a.magnitude);
  j["derivation"] = a.derivation;
  j["identical_content"] = a.identical_content;
  Json regions = Json::array();
  for (const RegionChange& r : a.regions) regions.push_back(region_json(r));
  j["regions"] = std::move(regions);
  j["analysis_version"] = a.analysis_version;
  return j;
}

Json magnitude_bands_json(const std::vector<MagnitudeBand>& bands) {
  Json list = Json::array();
  for (const MagnitudeBand& band : bands) {
    Json j = Json::object();
    j["label"] = change_magnitude_name(band.label);
    j["lower"] = band.lower;
    j["upper"] = band.upper;
    list.push_back(std::move(j));
  }
  return list;
}

Result<ImageAnalysis> parse_image_analysis(std::string_view text) {
  // With exceptions turned off by the last argument, malformed text yields a discarded value,
  // which the next line turns into an ordinary error.
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return fail(invalid("image analysis is not valid JSON"));
  if (!root.is_object()) return fail(invalid("image analysis is not a JSON object"));
  constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
  ImageAnalysis a;
  // Only the named keys are looked up, so extra keys in the object are ignored. The order of the
  // reads decides which error is reported when several fields are bad.
  KV_ASSIGN(before, read_dimensions(root, "before"));
  KV_ASSIGN(after, read_dimensions(root, "after"));
  a.before = before;
  a.after = after;
  KV_ASSIGN(dimensions_changed, read_bool(root, "dimensions_changed"));
  a.dimensions_changed = dimensions_changed;
  KV_ASSIGN(distance, read_unsigned(root, "perceptual_distance", u32));
  a.perceptual_distance = static_cast<std::uint32_t>(distance);
  KV_ASSIGN(hash_before, read_text(root, "perceptual_hash_before"));
  KV_ASSIGN(hash_after, read_text(root, "perceptual_hash_after"));
  a.perceptual_hash_before = std::move(hash_before);
  a.perceptual_hash_after = std::move(hash_after);
  KV_ASSIGN(similarity, read_enum(root, "structural_similarity", kConfidences, perceptual_confidence_name));
  a.structural_similarity = similarity;
  KV_ASSIGN(changed_area, read_real(root, "changed_area_percent"));
  KV_ASSIGN(mean, read_real(root, "mean_difference"));
  KV_ASSIGN(intersection, read_real(root, "colour_intersection"));
  a.changed_area_percent = changed_area;
  a.mean_difference = mean;
  a.colour_intersection = intersection;
  KV_ASSIGN(verdict, read_enum(root, "colour_verdict", kVerdicts, colour_verdict_name));
  a.colour_verdict = verdict;
  // The field is one byte wide, so 255 is the bound: 256 is refused here, where the cast would
  // have made it 0.
  KV_ASSIGN(score, read_unsigned(root, "visual_change_score", 255));
  a.visual_change_score = static_cast<std::uint8_t>(score);
  KV_ASSIGN(magnitude, read_enum(root, "magnitude", kMagnitudes, change_magnitude_name));
  a.magnitude = magnitude;
  KV_ASSIGN(derivation, read_text(root, "derivation"));
  a.derivation = std::move(derivation);
  KV_ASSIGN(identical, read_bool(root, "identical_content"));
  a.identical_content = identical;
  KV_ASSIGN(regions, field(root, "regions"));
  if (!regions->is_array()) return fail(shape_error("regions", "a list"));
  // One bad region fails the whole parse; no partly filled analysis is returned. An empty array is
  // accepted and leaves the list empty.
  for (const Json& entry : *regions) {
    KV_ASSIGN(region, read_region(entry));
    a.regions.push_back(std::move(region));
  }
  // The version is checked for type and range only and handed back as read; it is not compared
  // with a current version here.
  KV_ASSIGN(version, read_unsigned(root, "analysis_version", u32));
  a.analysis_version = static_cast<std::uint32_t>(version);
  return a;
}

}  // namespace kelvoran
