#pragma once
// Reads a stored ContainerReport back. Strict: a key given twice at any depth, a missing
// non-nullable key, a wrong type, a format tag outside the seven and trailing text are
// refused; an absent or null nullable field reads as unset; undeclared keys are skipped.
#include <string_view>

#include "archaeology/container/container_report.hpp"
#include "core/engine_error.hpp"

namespace kelvoran {

Result<ContainerReport> read_container_report(std::string_view json_text);

}  // namespace kelvoran
