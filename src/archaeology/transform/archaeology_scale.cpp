/*
 * Writes the cascade's thresholds as one JSON object: the version as an unsigned integer, then the
 * doubles from a table of name and value pairs walked by a single loop. The table's order is the
 * order of the keys in the text, so a new threshold needs its row where the struct declares it.
 */
#include "archaeology/transform/archaeology_scale.hpp"

#include "core/json_writer.hpp"

namespace kelvoran {

std::string archaeology_scale_json(const ArchaeologyScale& scale) {
  JsonWriter w;
  w.begin_object();
  w.key("analysis_version");
  w.unsigned_integer(scale.analysis_version);
  const std::pair<const char*, double> reals[] = {
      {"correlation_strong", scale.correlation_strong},
      {"correlation_possible", scale.correlation_possible},
      {"correlation_floor", scale.correlation_floor},
      {"residual_identical_max", scale.residual_identical_max},
      {"residual_reencode_max", scale.residual_reencode_max},
      {"residual_transform_max", scale.residual_transform_max},
      {"aspect_tolerance", scale.aspect_tolerance},
      {"structure_preserved_min", scale.structure_preserved_min},
      {"coverage_whole_min", scale.coverage_whole_min},
      {"coverage_partial_min", scale.coverage_partial_min},
  };
  for (const auto& [name, value] : reals) {
    w.key(name);
    w.real(value);
  }
  w.end_object();
  return w.take();
}

}  // namespace kelvoran
