/*
 * Answers the page's questions about recorded history. Each command reads its arguments and bounds
 * the length of the text ones first, so a refused call never touches the database. The reads then
 * differ in how they reach the data: some lock the database here and hold the lock until the reply
 * is built, others pass the database on without locking it here. When the state has a history,
 * several reads use its mirror of the project; without one they work from the database alone.
 */
#include "ipc/commands/history_commands.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/limits.hpp"
#include "ipc/commands/mirror_reads.hpp"
#include "database/records.hpp"
#include "replay/event_timeline.hpp"
#include "replay/history_cache.hpp"
#include "replay/history_search.hpp"
#include "replay/project_evolution.hpp"
#include "replay/project_state.hpp"
#include "replay/relationships.hpp"
#include "replay/version_details.hpp"

namespace kelvoran {

template <>
struct EnumArgumentNames<EventType> {
  // The span points into a static array, so it stays valid after the return. A new event type
  // needs a row here and a larger array size, or the page cannot name it in a search.
  static std::span<const EnumName<EventType>> argument_names() {
    static constexpr std::array<EnumName<EventType>, 5> names = {{{"CREATE", EventType::CREATE},
                                                                   {"MODIFY", EventType::MODIFY},
                                                                   {"DELETE", EventType::DELETE},
                                                                   {"RENAME", EventType::RENAME},
                                                                   {"RESTORE", EventType::RESTORE}}};
    return names;
  }
};

namespace {

// Wraps SearchQuery so that args.required can read it through read_argument, the same hook
// PolicyArgument offers for retention.
struct SearchQueryArgument {
  SearchQuery query;

  static Reading<SearchQueryArgument> read_argument(const Json& value, const ArgumentDocument& doc) {
    // Built on the first call and shared by later ones; the language makes this initialisation
    // thread-safe, which matters because commands may run on several pool threads.
    static const ObjectSchema<SearchQuery> schema = [] {
      ObjectSchema<SearchQuery> s("struct SearchQuery");
      // Keys inside the query object are in snake case, while top-level arguments such as
      // projectId are in camel case: a call looks like {"query": {"project_id": "p1", "text":
      // "draft"}}.
      s.field("project_id", &SearchQuery::project_id)
          .field("text", &SearchQuery::text)
          .field("extension", &SearchQuery::extension)
          .field("from", &SearchQuery::from)
          .field("to", &SearchQuery::to)
          .field("event_type", &SearchQuery::event_type)
          .field("include_deleted", &SearchQuery::include_deleted)
          .field("limit", &SearchQuery::limit);
      return s;
    }();
    auto read = schema.read(value, doc);
    if (!read) return std::unexpected(std::move(read.error()));
    return SearchQueryArgument{std::move(*read)};
  }
};

}  // namespace

namespace commands {

// Unlike get_timeline, this does not start a background load when the project is not mirrored yet:
// ready then gives null and the listing goes on without a mirror.
CommandOutcome get_project_events(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(limit, args.optional_int<int64_t>("limit"));
  KV_ASSIGN(before, args.optional_int<int64_t>("before"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  auto lock = lock_database(*state->database);
  // Stays null when the state has no history, so list_project_events has to accept a null mirror.
  const ProjectHistory* mirror = nullptr;
  if (state->history) {
    KV_ASSIGN(ready, state->history->ready(lock, project_id));
    mirror = ready;
  }
  // The mirror pointer was obtained under this lock and is used while it is still held; keep both
  // in the same scope.
  return reply_with(list_project_events(lock, project_id, limit, before, mirror), serialize_event_records);
}

CommandOutcome get_timeline(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(buckets, args.optional_int<uint64_t>("buckets"));
  KV_ASSIGN(from, args.optional_int<int64_t>("from"));
  KV_ASSIGN(to, args.optional_int<int64_t>("to"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  // Absent buckets, from and to travel on as empty optionals, so any defaults are chosen by the
  // timeline builder and not here.
  const TimelineRequest request{project_id, buckets, from, to};
  auto lock = lock_database(*state->database);
  if (!state->history) {
    // The clock is read after the lock is taken, so time spent waiting for the database does not
    // make "now" stale.
    KV_ASSIGN(timeline, build_timeline(lock, nullptr, request, unix_millis()));
    return CommandValue::prewritten(write_timeline(timeline));
  }
  // Until the project is mirrored in full, the timeline is read from its instants and the
  // database (the same reply) rather than waiting on the command thread for the full load,
  // which goes on apart from the lock.
  KV_ASSIGN(mirror, state->history->ready(lock, project_id));
  // A null mirror with no error means the project is not loaded yet; a failed lookup has already
  // left the function through KV_ASSIGN.
  if (!mirror) {
    state->history->warm_in_background(project_id);
    KV_ASSIGN(instants, state->history->instants(lock, project_id));
    // The instants stand in for the mirror, so one call below serves both cases. It dereferences
    // the pointer, which is why instants must yield an object or an error.
    mirror = instants;
  }
  KV_ASSIGN(timeline, build_timeline_from(lock, *mirror, request, unix_millis()));
  return CommandValue::prewritten(write_timeline(timeline));
}

CommandOutcome get_event_timestamps(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  auto lock = lock_database(*state->database);
  // Passes the history as a raw pointer that is null when the state has none. An empty list of
  // timestamps becomes [], not null.
  return reply_with(list_event_timestamps(lock, state->history.get(), project_id),
                    [](const std::vector<int64_t>& instants) { return Json(instants); });
}

CommandOutcome get_project_files(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  return reply_with(project_files(*state->database, project_id), serialize_file_records);
}

CommandOutcome get_file_history(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(file_id, args.required_text("fileId"));
  KV_TRY(check_text_length("file_id", file_id, kIdLimitBytes));
  return reply_with(file_history(*state->database, file_id), serialize_file_history);
}

CommandOutcome get_snapshot(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  return reply_with(snapshot_detail(*state->database, *state->store, snapshot_id), serialize_snapshot_detail);
}

// The size limit comes from the settings, not from the page, so a caller cannot ask for a larger
// preview.
CommandOutcome get_snapshot_preview(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  return reply_with(
      snapshot_preview(*state->database, *state->store, snapshot_id, state->settings.preview_limit_bytes),
      serialize_snapshot_preview);
}

CommandOutcome get_snapshot_media(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(snapshot_id, args.required_text("snapshotId"));
  KV_TRY(check_text_length("snapshot_id", snapshot_id, kIdLimitBytes));
  return reply_with(snapshot_media(*state->database, *state->store, snapshot_id), serialize_media_descriptor);
}

// Replies through one of two writers, depending on whether the state has a history; a change to
// the reply's shape must be made to both.
CommandOutcome get_project_state_at(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_ASSIGN(timestamp, args.required_int<int64_t>("timestamp"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  if (state->history) {
    // Everything is captured by value, so the callback does not depend on this call's locals. It
    // ignores the mirror it is given and goes through state->history under the lock it receives.
    return with_full_mirror(state, project_id, [state, project_id, timestamp](const DatabaseLock& lock, const ProjectHistory&) -> CommandOutcome {
      KV_ASSIGN(reply, write_project_state_at(lock, *state->history, project_id, timestamp));
      return CommandValue::prewritten(std::move(reply));
    });
  }
  auto lock = lock_database(*state->database);
  KV_ASSIGN(entries, project_state_at(lock, project_id, timestamp));
  return CommandValue::prewritten(write_files_at_instant(entries));
}

// Works from the database under the lock even when a history exists, so it neither needs nor
// starts a mirror load.
CommandOutcome get_project_evolution(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  auto lock = lock_database(*state->database);
  KV_ASSIGN(evolution, build_project_evolution(lock, project_id, unix_millis()));
  return CommandValue::prewritten(write_project_evolution(std::move(evolution)));
}

CommandOutcome get_project_relationships(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(project_id, args.required_text("projectId"));
  KV_TRY(check_text_length("project_id", project_id, kIdLimitBytes));
  // One body for both paths below. In the mirrored path the history pointer is set; in the direct
  // path it is null, and project_relationships reads without it.
  auto read = [state, project_id](const DatabaseLock& lock) -> CommandOutcome {
    KV_ASSIGN(relationships, project_relationships(lock, state->history.get(), project_id));
    return CommandValue::prewritten(write_project_relationships(relationships));
  };
  if (state->history)
    return with_full_mirror(state, project_id, [read](const DatabaseLock& lock, const ProjectHistory&) { return read(lock); });
  // The temporary lock lives until the end of this full expression, so it is held for the whole
  // read.
  return read(lock_database(*state->database));
}

CommandOutcome search_history(const AppStateHandle& state, const CommandArgs& args) {
  KV_ASSIGN(argument, args.required<SearchQueryArgument>("query"));
  const SearchQuery& query = argument.query;
  KV_TRY(check_text_length("query.project_id", query.project_id, kIdLimitBytes));
  KV_TRY(check_text_length("query.text", query.text, kFreeTextLimitBytes));
  // An absent extension is not checked, while an empty one is still a present value and goes
  // through the check.
  if (query.extension) KV_TRY(check_text_length("query.extension", *query.extension, kFreeTextLimitBytes));
  // query is a reference to a local, but capturing it by value copies the SearchQuery itself, so
  // the callback stays valid after this function returns.
  auto read = [state, query](const DatabaseLock& lock) -> CommandOutcome {
    // The argument types select the search function of the same name, not this command, so there
    // is no recursion.
    return reply_with(search_history(lock, state->history.get(), query), serialize_search_result);
  };
  if (state->history)
    return with_full_mirror(state, query.project_id,
                            [read](const DatabaseLock& lock, const ProjectHistory&) { return read(lock); });
  return read(lock_database(*state->database));
}

}  // namespace commands
}  // namespace kelvoran
