/*
 * Turns a finished report into the JSON object that is stored and that read_container_report later
 * takes back. Fields are assigned under their member names in declaration order, with the
 * quantisation data nested as an object of its own. An unset optional is written as null, so its
 * key is present whatever the walk found.
 */
#include "archaeology/container/container_report_json.hpp"

#include <cmath>

namespace kelvoran {

namespace {

template <class T>
Json nullable(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json quantisation_json(const JpegQuantisation& q) {
  Json out = Json::object();
  out["luminance_sum"] = q.luminance_sum;
  out["table_count"] = q.table_count;
  // Widened because uint8_t is a character type on common platforms, and the value must go out as
  // a number.
  out["estimated_quality"] = q.estimated_quality ? Json(unsigned{*q.estimated_quality}) : Json(nullptr);
  // JSON has no form for NaN or infinity, so a deviation that is not finite is stored as null.
  out["fit_deviation"] = q.fit_deviation && std::isfinite(*q.fit_deviation) ? Json(*q.fit_deviation) : Json(nullptr);
  out["subsampling"] = nullable(q.subsampling);
  return out;
}

}  // namespace

Json container_report_json(const ContainerReport& r) {
  Json out = Json::object();
  out["format"] = std::string(container_format_tag(r.format));
  out["format_label"] = r.format_label;
  out["byte_size"] = r.byte_size;
  out["width"] = nullable(r.width);
  out["height"] = nullable(r.height);
  out["bit_depth"] = r.bit_depth ? Json(unsigned{*r.bit_depth}) : Json(nullptr);
  out["colour_model"] = nullable(r.colour_model);
  out["declared_alpha"] = nullable(r.declared_alpha);
  out["interlaced"] = nullable(r.interlaced);
  out["animated"] = r.animated;
  out["frame_count"] = nullable(r.frame_count);
  out["compression"] = nullable(r.compression);
  out["jpeg_quantisation"] = r.jpeg_quantisation ? quantisation_json(*r.jpeg_quantisation) : Json(nullptr);
  out["icc_profile"] = nullable(r.icc_profile);
  out["has_xmp"] = r.has_xmp;
  out["has_iptc"] = r.has_iptc;
  out["has_exif"] = r.has_exif;
  out["has_gps"] = r.has_gps;
  out["embedded_thumbnail"] = r.embedded_thumbnail;
  // Starts as an array so that a report without records stores [], not null; the reader's records
  // field is not nullable.
  Json records = Json::array();
  for (const MetadataRecord& record : r.records) {
    Json item = Json::object();
    item["group"] = record.group;
    item["key"] = record.key;
    item["value"] = record.value;
    records.push_back(std::move(item));
  }
  out["records"] = std::move(records);
  out["notes"] = r.notes;
  out["truncated"] = r.truncated;
  return out;
}

std::string write_container_report(const ContainerReport& report) { return dump_json(container_report_json(report)); }

}  // namespace kelvoran
