#pragma once
// The sentence that says a trace is partial and where it stopped looking; none when it left
// nothing aside.
#include <optional>
#include <string>

#include "continuity/continuity_report.hpp"

namespace kelvoran {

std::optional<std::string> compose_coverage_note(const ContinuityAccounting& accounting);

}  // namespace kelvoran
