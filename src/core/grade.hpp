#pragma once
// The one grade scale of the archive: how firmly the record supports a claim or a conclusion,
// strongest first. History relations, transform reports, findings and preservations share it.

namespace kelvoran {

enum class Grade { FACT, TEMPORAL, INFERRED, POSSIBLE, UNKNOWN };

}  // namespace kelvoran
