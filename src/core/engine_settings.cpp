/*
 * Builds the start-up settings, overriding only the renderer path; other fields keep their header
 * defaults.
 */
#include "core/engine_settings.hpp"

#include "core/executable_path.hpp"

namespace kelvoran {

EngineSettings default_engine_settings() {
  EngineSettings settings;
  settings.vector_renderer_path = beside_running_executable("kelvoran-svg-render");
  return settings;
}

}  // namespace kelvoran
