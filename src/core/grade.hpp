#pragma once
// The one grade scale of the archive: how firmly the record supports a claim or a conclusion,
// strongest first. History relations, transform reports, findings and preservations share it.
#include <string_view>

namespace kelvoran {

enum class Grade { FACT, TEMPORAL, INFERRED, POSSIBLE, UNKNOWN };

// The grade's upper-case name, as it travels and is stored.
std::string_view grade_text(Grade grade);

}  // namespace kelvoran
