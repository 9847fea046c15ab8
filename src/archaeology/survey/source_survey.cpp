#include "archaeology/survey/source_survey.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "archaeology/artifact_comparison.hpp"
#include "archaeology/artifact_import.hpp"
#include "archaeology/fingerprint/archaeology_version.hpp"
#include "archaeology/fingerprint/fingerprint_json.hpp"
#include "archaeology/relation_record.hpp"
#include "archaeology/survey/examination_pool.hpp"
#include "archaeology/survey/source_walk.hpp"
#include "archaeology/survey/sweep_candidate.hpp"
#include "archaeology/transform/transform_enums.hpp"
#include "core/processor_count.hpp"
#include "logging/logger.hpp"
#include "archaeology/fingerprint/fingerprint_similarity.hpp"
#include "core/utf8.hpp"
#include "store/object_store.hpp"

namespace kelvoran {
namespace {

constexpr const char* kTarget = "kelvoran_lib::archaeology";
constexpr const char* kIdenticalReason = "The file's SHA-256 is identical to the subject's.";
constexpr std::array<std::string_view, 9> kSweptExtensions = {"png", "jpg", "jpeg", "jpe", "webp",
                                                              "gif", "bmp", "tif",  "tiff"};
// More threads than this gain nothing on the files of one survey.
constexpr std::size_t kMaxWorkers = 32;

// The counters the walk itself keeps, apart from what examining the opened files adds. A file
// queued for examination remembers them as they were before it was counted, so that a survey
// stopped before that file was examined can be answered as if the walk had stopped there.
struct WalkState {
  std::uint64_t files_seen = 0;
  std::uint64_t skipped_by_extension = 0;
  std::uint64_t skipped_too_large = 0;
  std::uint64_t skipped_unreadable = 0;
  bool truncated = false;
  std::optional<std::string> note;
};

// What the examined files add, in walk order.
struct ExaminedState {
  std::uint64_t files_opened = 0;
  std::uint64_t files_fingerprinted = 0;
  std::uint64_t skipped_unreadable = 0;
  std::uint64_t skipped_undecodable = 0;
  std::uint64_t bytes_read = 0;
  std::vector<SweepCandidate> candidates;
};

struct QueuedFile {
  std::string path;
  WalkState before;
};

// A SWEEPING event waits until every file queued before its file has been examined, so that it
// carries what one thread would have counted by then.
struct PendingProgress {
  std::uint64_t after_files = 0;  // files queued before the event's file
  std::uint64_t files_seen = 0;
  std::optional<std::string> current;
};

std::size_t worker_count(const SurveyOptions& options) {
  if (options.workers != 0) return options.workers;
  return std::min(usable_processor_count(), kMaxWorkers);
}

class Sweep {
 public:
  Sweep(const ArtifactRegistry& registry, const Artifact& subject, const Fingerprint& fingerprint,
        std::atomic<bool>& cancel, const SurveyProgressSender& progress, const SurveyOptions& options)
      : registry_(registry),
        fingerprint_(fingerprint),
        cancel_(cancel),
        progress_(progress),
        watch_(cancel, options.on_cancel_look),
        context_{registry.database(), fingerprint, subject.content_hash, &registry.decode_budget(), watch_},
        workers_(worker_count(options)),
        window_(workers_ <= 1 ? 0 : workers_ * 4),
        pool_(workers_, options.byte_budget, [this](const std::string& path, std::uint64_t size) {
          return examine_swept_file(context_, path, size);
        }) {}

  // Steps through every root; the candidates in walk order once every opened file is examined.
  void walk(const std::vector<std::string>& roots) {
    // Without a folder's identity there is nothing to tell it by; the archive's folders exist
    // while the program runs, so that only happens when one cannot be looked at.
    const std::set<FolderIdentity> archive = archive_folder_identities(registry_.data_dir());
    for (const std::string& root : roots) {
      if (!walk_root(root, archive)) break;
    }
    drain();
  }

  SweepStats stats(const std::vector<std::string>& roots) const {
    SweepStats s;
    s.roots = roots;
    s.files_seen = walk_.files_seen;
    s.files_opened = examined_.files_opened;
    s.files_fingerprinted = examined_.files_fingerprinted;
    s.skipped_by_extension = walk_.skipped_by_extension;
    s.skipped_too_large = walk_.skipped_too_large;
    s.skipped_unreadable = walk_.skipped_unreadable + examined_.skipped_unreadable;
    s.skipped_undecodable = examined_.skipped_undecodable;
    s.bytes_read = examined_.bytes_read;
    s.passed_prefilter = examined_.candidates.size();
    s.truncated = walk_.truncated;
    s.truncation_reason = walk_.note;
    s.cancelled = cancelled_;
    return s;
  }

  std::vector<SweepCandidate>& candidates() { return examined_.candidates; }

 private:
  // false: the walk of every root ends here (cancelled, or the file limit).
  bool walk_root(const std::string& root, const std::set<FolderIdentity>& archive) {
    SourceWalk walk(root, archive);
    for (;;) {
      if (cancel_.load()) {
        stop_for_cancel();
        return false;
      }
      WalkStep step = walk.next();
      if (step.kind == WalkStep::Kind::End) return true;
      if (step.kind == WalkStep::Kind::Error) {
        ++walk_.skipped_unreadable;
        continue;
      }
      if (!count_file(std::move(step.path))) return false;
      take_ready();
    }
  }

  // false when this file is past the file limit.
  bool count_file(std::string path) {
    WalkState before = walk_;
    ++walk_.files_seen;
    if (walk_.files_seen > kSurveyFileLimit) {
      walk_.note = fmt::format(
          "The sweep stopped after looking at {} files. There may be more in these folders that were never examined.",
          kSurveyFileLimit);
      walk_.truncated = true;
      return false;
    }
    if (walk_.files_seen % kSurveyProgressInterval == 0) {
      pending_.push_back(PendingProgress{files_queued_, walk_.files_seen, display_name_of_path(path)});
      send_due_progress();
    }
    if (const auto extension = swept_extension(path); extension && !is_swept_extension(*extension)) {
      ++walk_.skipped_by_extension;
      return true;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      ++walk_.skipped_unreadable;
      return true;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return true;
    if (size > kSweepFileSizeLimit) {
      ++walk_.skipped_too_large;
      return true;
    }
    queued_.push_back(QueuedFile{path, std::move(before)});
    ++files_queued_;
    pool_.submit(std::move(path), size);
    while (pool_.outstanding() > window_) take_one();
    return true;
  }

  void take_ready() {
    while (pool_.outstanding() > 0 && pool_.next_ready()) take_one();
  }

  // Every file queued is examined (or dropped, after a cancel) before the candidates are ordered.
  void drain() {
    while (pool_.outstanding() > 0) {
      if (!cancelled_ && cancel_.load()) stop_for_cancel();
      take_one();
    }
  }

  void stop_for_cancel() {
    cancelled_ = true;
    pool_.drop_unstarted();
  }

  void take_one() {
    std::optional<SweptFile> result = pool_.take();
    QueuedFile file = std::move(queued_.front());
    queued_.pop_front();
    ++files_taken_;
    if (discarding_) return;
    // A file whose reading or measuring the cancel cut short counts as one the cancel dropped.
    if (result && result->outcome == SweptFile::Outcome::Cancelled) {
      result.reset();
      if (!cancelled_) stop_for_cancel();
    }
    if (!result) {
      // The first file dropped by the cancel: the walk is taken to have stopped just before it,
      // and whatever was examined after it is passed over with it, with the events still
      // waiting for it, which such a walk would never have sent.
      walk_ = std::move(file.before);
      discarding_ = true;
      pending_.clear();
      return;
    }
    add(std::move(file.path), std::move(*result));
    send_due_progress();
  }

  void send_due_progress() {
    while (!pending_.empty() && pending_.front().after_files <= files_taken_) {
      PendingProgress& due = pending_.front();
      send({"SWEEPING", due.files_seen, examined_.files_fingerprinted, examined_.candidates.size(),
            examined_.bytes_read, std::move(due.current)});
      pending_.pop_front();
    }
  }

  void add(std::string path, SweptFile file) {
    ++examined_.files_opened;
    switch (file.outcome) {
      case SweptFile::Outcome::Unreadable:
        ++examined_.skipped_unreadable;
        return;
      case SweptFile::Outcome::Cancelled:  // taken apart before it is added
        return;
      case SweptFile::Outcome::Identical:
        examined_.bytes_read += file.bytes_hashed;
        add_candidate(std::move(path), std::move(file.content_hash), fingerprint_, kIdenticalReason, true,
                      similarity_signal(fingerprint_, fingerprint_));
        return;
      case SweptFile::Outcome::Undecodable:
        examined_.bytes_read += file.bytes_hashed;
        ++examined_.skipped_undecodable;
        return;
      case SweptFile::Outcome::Fingerprinted:
        examined_.bytes_read += file.bytes_hashed;
        ++examined_.files_fingerprinted;
        if (file.sentence) {
          add_candidate(std::move(path), std::move(file.content_hash), std::move(*file.fingerprint),
                        std::move(*file.sentence), false, file.signal);
        }
        return;
    }
  }

  void add_candidate(std::string path, std::string hash, Fingerprint fingerprint, std::string reason, bool identical,
                     double signal) {
    SweepCandidate c;
    c.display_name = display_name_of_path(path);
    c.path = std::move(path);
    c.content_hash = std::move(hash);
    c.fingerprint = std::move(fingerprint);
    c.prefilter_reason = std::move(reason);
    c.identical = identical;
    c.signal = signal;
    examined_.candidates.push_back(std::move(c));
  }

  void send(const SurveyProgress& report) const {
    if (progress_) progress_(report);
  }

  const ArtifactRegistry& registry_;
  const Fingerprint& fingerprint_;
  std::atomic<bool>& cancel_;
  const SurveyProgressSender& progress_;
  const CancelWatch watch_;  // seen inside each file's examination
  const SweepSubject context_;
  const std::size_t workers_;
  const std::size_t window_;
  WalkState walk_;
  ExaminedState examined_;
  std::deque<QueuedFile> queued_;  // beside the pool's queue, in the same order
  std::uint64_t files_queued_ = 0;
  std::uint64_t files_taken_ = 0;
  std::deque<PendingProgress> pending_;  // in walk order
  bool cancelled_ = false;
  bool discarding_ = false;
  ExaminationPool pool_;  // last: its workers stop before the state they fill goes
};

std::uint64_t elapsed_millis(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The finding of one kept candidate, or none when it drops out.
// A comparison the cancel cut short gives none and leaves the watch seen.
std::optional<SurveyFinding> analyse_candidate(const ArtifactRegistry& registry, const Artifact& subject,
                                               const SweepCandidate& candidate, const CancelWatch& cancel) {
  auto imported = import_hashed_file(registry, candidate.path, candidate.content_hash, cancel);
  if (!imported || imported->id == subject.id || cancel.raised()) return std::nullopt;
  auto report = compare_artifact_pair(registry, subject.id, imported->id, CascadeThreads::Several, cancel);
  if (!report || !report->relation) return std::nullopt;
  SurveyFinding f;
  {
    auto db = lock_database(registry.database());
    auto stored = find_stored_relation(db, subject.id, imported->id);
    if (stored && *stored) f.relation_id = (*stored)->id;
  }
  f.candidate = artifact_view(*imported);
  f.relation = report->relation;
  f.relation_label = std::string(relation_name(*report->relation));
  f.grade = report->grade;
  f.summary = report->summary;
  f.report = std::move(*report);
  f.prefilter_reason = candidate.prefilter_reason;
  return f;
}

}  // namespace

std::optional<std::string> swept_extension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension = utf8_lossy(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool is_swept_extension(std::string_view lowercase_extension) {
  return std::find(kSweptExtensions.begin(), kSweptExtensions.end(), lowercase_extension) != kSweptExtensions.end();
}

void emit_survey_progress(ShellPort& shell, const SurveyProgress& progress) {
  const Status sent = shell.emit_event(kSurveyProgressEvent, serialize_survey_progress(progress));
  if (!sent) {
    log_event(LogLevel::Debug, kTarget, "could not deliver sweep progress", {{"error", sent.error().display()}});
  }
}

Result<SurveyReport> sweep_sources(const ArtifactRegistry& registry, std::string_view artifact_id,
                                   const std::vector<std::string>& roots, std::atomic<bool>& cancel,
                                   const SurveyProgressSender& progress, const SurveyOptions& options) {
  cancel.store(false);
  Artifact subject;
  {
    auto db = lock_database(registry.database());
    KV_ASSIGN(loaded, load_artifact(db, artifact_id));
    subject = std::move(loaded);
  }
  auto parsed = parse_fingerprint(subject.fingerprint);
  if (!parsed) return fail(invalid("this artifact has no usable fingerprint, so it cannot be surveyed against"));
  const Fingerprint fingerprint = std::move(*parsed);

  const auto started = std::chrono::steady_clock::now();
  SweepStats stats;
  std::vector<SweepCandidate> kept;
  std::uint64_t files_fingerprinted = 0;
  {
    Sweep sweep(registry, subject, fingerprint, cancel, progress, options);
    sweep.walk(roots);
    stats = sweep.stats(roots);
    files_fingerprinted = stats.files_fingerprinted;
    kept = std::move(sweep.candidates());
  }
  if (kept.size() >= 2) {
    std::stable_sort(kept.begin(), kept.end(), [](const SweepCandidate& a, const SweepCandidate& b) {
      return compare_sweep_candidates(a, b) < 0;
    });
  }
  if (kept.size() > kSurveyAnalysisLimit) {
    stats.truncation_reason = fmt::format(
        "{} files passed the first pass and only the {} most promising were fully analysed. The rest were not ruled "
        "out, they were not examined.",
        kept.size(), kSurveyAnalysisLimit);
    stats.truncated = true;
    kept.resize(kSurveyAnalysisLimit);
  }
  stats.elapsed_ms = elapsed_millis(started);
  const auto send = [&](const SurveyProgress& report) {
    if (progress) progress(report);
  };
  send({stats.cancelled ? "CANCELLED" : "ANALYSING", stats.files_seen, files_fingerprinted, kept.size(),
        stats.bytes_read, std::nullopt});

  std::vector<SurveyFinding> findings;
  const CancelWatch analysis_watch(cancel, options.on_cancel_look);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (cancel.load()) {
      stats.cancelled = true;
      break;
    }
    send({"ANALYSING", stats.files_seen, files_fingerprinted, i, stats.bytes_read, kept[i].display_name});
    auto finding = analyse_candidate(registry, subject, kept[i], analysis_watch);
    // The candidate in hand when the cancel came is dropped with the rest.
    if (analysis_watch.seen()) {
      stats.cancelled = true;
      break;
    }
    if (finding) findings.push_back(std::move(*finding));
  }
  if (findings.size() >= 2) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const SurveyFinding& a, const SurveyFinding& b) { return compare_survey_findings(a, b) < 0; });
  }
  SurveyReport report;
  if (findings.size() > kSurveyResultLimit) {
    report.results_note = fmt::format("{} candidates were analysed and the {} strongest are shown.", findings.size(),
                                      kSurveyResultLimit);
    findings.resize(kSurveyResultLimit);
  }
  report.subject = artifact_view(subject);
  report.findings = std::move(findings);
  report.sweep = std::move(stats);
  report.analysis_version = ARCHAEOLOGY_VERSION;
  return report;
}

}  // namespace kelvoran
