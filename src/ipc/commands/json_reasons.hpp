#pragma once
// The refusal texts of the strict reader live with it in core.
#include "core/json_reasons.hpp"
