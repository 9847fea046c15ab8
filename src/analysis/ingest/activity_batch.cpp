/*
 * Builds the JSON object for a batch, leaving the form of the events to serialize_event_records.
 */
#include "analysis/ingest/activity_batch.hpp"

#include "database/records.hpp"

namespace kelvoran {

Json activity_batch_json(const ActivityBatch& batch) {
  Json out = Json::object();
  out["project_id"] = batch.project_id;
  out["events"] = serialize_event_records(batch.events);
  return out;
}

}  // namespace kelvoran
