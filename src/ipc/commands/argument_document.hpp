#pragma once
// A command's argument object is a JsonDocument: the one strict reader of the project.
#include "core/json_document.hpp"

namespace kelvoran {

using ArgumentDocument = JsonDocument;

}  // namespace kelvoran
