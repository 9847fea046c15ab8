/*
 * Reports a cancel as an Internal error with a fixed message.
 */
#include "core/cancel_watch.hpp"

#include "core/engine_error.hpp"

namespace kelvoran {

EngineError stopped_by_cancel() { return internal_error("the work was stopped before it finished"); }

}  // namespace kelvoran
