/*
 * Writes a fingerprint as one JSON object and reads such an object back. The writer emits the
 * fourteen keys by hand, while the reader works from a schema that names the same keys and binds
 * them to the struct's fields. The two lists are not linked by the compiler, so a field that is
 * added, renamed or removed must be changed in both, or text written here would no longer read
 * back.
 */
#include "archaeology/fingerprint/fingerprint_json.hpp"

namespace kelvoran {
namespace {

void write_reals(JsonWriter& writer, const std::vector<double>& values) {
  writer.begin_array();
  for (double v : values) writer.real(v);
  writer.end_array();
}

// The schema is built on first use by a lambda that runs once and is then shared by later calls.
// Initialising a local static is thread-safe in C++, so the first calls may come from several
// threads.
const ObjectSchema<Fingerprint>& fingerprint_schema() {
  static const ObjectSchema<Fingerprint> schema = [] {
    ObjectSchema<Fingerprint> s("struct Fingerprint");
    s.field("width", &Fingerprint::width)
        .field("height", &Fingerprint::height)
        .field("aspect_ratio", &Fingerprint::aspect_ratio)
        .field("ahash", &Fingerprint::ahash)
        .field("dhash", &Fingerprint::dhash)
        .field("phash", &Fingerprint::phash)
        .field("colour_histogram", &Fingerprint::colour_histogram)
        .field("edge_histogram", &Fingerprint::edge_histogram)
        .field("edge_density", &Fingerprint::edge_density)
        .field("has_alpha_channel", &Fingerprint::has_alpha_channel)
        .field("transparent_fraction", &Fingerprint::transparent_fraction)
        .field("fully_transparent_fraction", &Fingerprint::fully_transparent_fraction)
        .field("chroma_spread", &Fingerprint::chroma_spread)
        .field("mean_luminance", &Fingerprint::mean_luminance);
    return s;
  }();
  return schema;
}

}  // namespace

// Each key must be followed at once by exactly one value. The object is closed but the text is not
// taken, so the caller can go on writing to the same writer.
void write_fingerprint(JsonWriter& w, const Fingerprint& f) {
  w.begin_object();
  w.key("width");
  w.unsigned_integer(f.width);
  w.key("height");
  w.unsigned_integer(f.height);
  w.key("aspect_ratio");
  w.real(f.aspect_ratio);
  w.key("ahash");
  w.string(f.ahash);
  w.key("dhash");
  w.string(f.dhash);
  w.key("phash");
  w.string(f.phash);
  w.key("colour_histogram");
  write_reals(w, f.colour_histogram);
  w.key("edge_histogram");
  write_reals(w, f.edge_histogram);
  w.key("edge_density");
  w.real(f.edge_density);
  w.key("has_alpha_channel");
  w.boolean(f.has_alpha_channel);
  w.key("transparent_fraction");
  w.real(f.transparent_fraction);
  w.key("fully_transparent_fraction");
  w.real(f.fully_transparent_fraction);
  w.key("chroma_spread");
  w.real(f.chroma_spread);
  w.key("mean_luminance");
  w.real(f.mean_luminance);
  w.end_object();
}

std::string serialize_fingerprint(const Fingerprint& fingerprint) {
  JsonWriter writer;
  write_fingerprint(writer, fingerprint);
  return writer.take();
}

Result<Fingerprint> parse_fingerprint(std::string_view text) { return read_strict_json<Fingerprint>(text); }

// Uses the shared schema, so an embedded fingerprint follows the same field list.
Reading<Fingerprint> ValueReader<Fingerprint>::read(const Json& value, const JsonDocument& doc) {
  return fingerprint_schema().read(value, doc);
}

}  // namespace kelvoran
