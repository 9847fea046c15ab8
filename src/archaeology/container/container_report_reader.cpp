// Built on the project's one strict JSON reader.
#include "archaeology/container/container_report_reader.hpp"

#include <array>

#include "core/json_document.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {

// Maps the stored tags back to the enum. Like the two readers below it stands ahead of
// report_schema, because a template specialisation must be declared before the first use that
// would instantiate it.
template <>
struct EnumArgumentNames<ContainerFormat> {
  static std::span<const EnumName<ContainerFormat>> argument_names() {
    // Static because the returned span only points at the array. The names must equal the texts of
    // container_format_tag, and a new format needs the size raised as well as an entry.
    static const std::array<EnumName<ContainerFormat>, 7> names = {{
        {"PNG", ContainerFormat::PNG},
        {"JPEG", ContainerFormat::JPEG},
        {"GIF", ContainerFormat::GIF},
        {"WEB_P", ContainerFormat::WEB_P},
        {"BMP", ContainerFormat::BMP},
        {"TIFF", ContainerFormat::TIFF},
        {"UNRECOGNISED", ContainerFormat::UNRECOGNISED},
    }};
    return names;
  }
};

template <>
struct ValueReader<MetadataRecord> {
  static Reading<MetadataRecord> read(const Json& value, const JsonDocument& doc) {
    // Built by the lambda on the first call and then kept; the language makes this initialisation
    // thread-safe.
    static const ObjectSchema<MetadataRecord> schema = [] {
      ObjectSchema<MetadataRecord> s("struct MetadataRecord");
      s.field("group", &MetadataRecord::group).field("key", &MetadataRecord::key).field("value", &MetadataRecord::value);
      return s;
    }();
    return schema.read(value, doc);
  }
};

// Reads the nested quantisation object. The sum and the table count are required; quality,
// deviation and subsampling are optionals and accept the null that the writer stores when, for
// example, no quality fitted.
template <>
struct ValueReader<JpegQuantisation> {
  static Reading<JpegQuantisation> read(const Json& value, const JsonDocument& doc) {
    static const ObjectSchema<JpegQuantisation> schema = [] {
      ObjectSchema<JpegQuantisation> s("struct JpegQuantisation");
      s.field("luminance_sum", &JpegQuantisation::luminance_sum)
          .field("table_count", &JpegQuantisation::table_count)
          .field("estimated_quality", &JpegQuantisation::estimated_quality)
          .field("fit_deviation", &JpegQuantisation::fit_deviation)
          .field("subsampling", &JpegQuantisation::subsampling);
      return s;
    }();
    return schema.read(value, doc);
  }
};

namespace {

// Ties each stored key to its member, whose type decides what is accepted. Keys must be spelt as
// container_report_json writes them: undeclared keys are skipped, so a misspelt optional one would
// read as unset without an error.
const ObjectSchema<ContainerReport>& report_schema() {
  static const ObjectSchema<ContainerReport> schema = [] {
    ObjectSchema<ContainerReport> s("struct ContainerReport");
    s.field("format", &ContainerReport::format)
        .field("format_label", &ContainerReport::format_label)
        .field("byte_size", &ContainerReport::byte_size)
        .field("width", &ContainerReport::width)
        .field("height", &ContainerReport::height)
        .field("bit_depth", &ContainerReport::bit_depth)
        .field("colour_model", &ContainerReport::colour_model)
        .field("declared_alpha", &ContainerReport::declared_alpha)
        .field("interlaced", &ContainerReport::interlaced)
        .field("animated", &ContainerReport::animated)
        .field("frame_count", &ContainerReport::frame_count)
        .field("compression", &ContainerReport::compression)
        .field("jpeg_quantisation", &ContainerReport::jpeg_quantisation)
        .field("icc_profile", &ContainerReport::icc_profile)
        .field("has_xmp", &ContainerReport::has_xmp)
        .field("has_iptc", &ContainerReport::has_iptc)
        .field("has_exif", &ContainerReport::has_exif)
        .field("has_gps", &ContainerReport::has_gps)
        .field("embedded_thumbnail", &ContainerReport::embedded_thumbnail)
        .field("records", &ContainerReport::records)
        .field("notes", &ContainerReport::notes)
        .field("truncated", &ContainerReport::truncated);
    return s;
  }();
  return schema;
}

}  // namespace

// Fails in two stages: text that does not parse, and a document that does not match the schema,
// whose own error text is passed on. The document stays alive until the schema has read from its
// root.
Result<ContainerReport> read_container_report(std::string_view json_text) {
  auto doc = JsonDocument::parse(std::string(json_text));
  if (!doc) return fail(invalid("container report: the text is not JSON"));
  auto report = report_schema().read(doc->root(), *doc);
  if (!report) return fail(invalid("container report: " + report.error()));
  return std::move(*report);
}

}  // namespace kelvoran
