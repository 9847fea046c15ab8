#pragma once
// The reconciliation scan: brings the record of one project into line with its folder after a
// time in which changes may have been missed (watcher start, dropped events, a rescan).
#include <atomic>

#include "analysis/ingest/recorder.hpp"
#include "analysis/ingest/scan_summary.hpp"

namespace kelvoran {

struct ScanResult {
  ScanSummary summary;
  Events events;             // the recordings' events in walk order, then the deletions
  bool interrupted = false;  // stopped early by the stop flag: no deletions, no last_scan_at
};

// Walks the project folder and records what it finds. When `stop` is given and becomes true,
// the walk ends between two files and the scan returns what it recorded so far, interrupted,
// without queueing or writing any deletion. A root that cannot be read fails the scan with the
// IO error and queues nothing.
Result<ScanResult> reconcile_project(Recorder& recorder, const WatchedProject& project,
                                     const std::atomic<bool>* stop = nullptr);

}  // namespace kelvoran
