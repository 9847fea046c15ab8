#include "analysis/ingest/recorder.hpp"

namespace kelvoran {

void register_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                        const std::string& content_hash) {
  const MonotonicInstant now = recorder.monotonic_now();
  recorder.own_writes().add(OwnWriteMarker{project_id, key, content_hash, now}, now);
}

bool consume_own_write(Recorder& recorder, const std::string& project_id, const std::string& key,
                       const std::string& content_hash) {
  return recorder.own_writes().consume(project_id, key, content_hash, recorder.monotonic_now());
}

}  // namespace kelvoran
