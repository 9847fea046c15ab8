#pragma once
// The payload of "kelvoran://activity": the events one recording step produced in one project.
#include <string>
#include <vector>

#include "core/json.hpp"
#include "database/records.hpp"

namespace kelvoran {

struct ActivityBatch {
  std::string project_id;
  std::vector<HistoryEvent> events;  // in the order recording returned them
};

// {"project_id": ..., "events": [...]}
Json activity_batch_json(const ActivityBatch& batch);

}  // namespace kelvoran
