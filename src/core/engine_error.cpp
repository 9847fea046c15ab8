/*
 * Builds the engine's errors and turns them into text and codes. The factories at the end fill in
 * a kind, a detail and, for IoAt, a path; display() renders these as one sentence, while code()
 * reduces the kind to an ErrorCode that error_code_tag spells out.
 */
#include "core/engine_error.hpp"

#include <cstring>

#include "core/utf8.hpp"

namespace kelvoran {

std::string EngineError::display() const {
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // left unhandled; the return after the switch covers values outside the enum.
  switch (kind) {
    case ErrorKind::Database: return "database error: " + detail;
    case ErrorKind::IoAt: return "i/o error on " + path + ": " + detail;
    case ErrorKind::Io: return "i/o error: " + detail;
    case ErrorKind::Watcher: return "filesystem watcher error: " + detail;
    // The detail comes first here, so not_found() needs a noun phrase: "artifact 7" reads
    // "artifact 7 not found".
    case ErrorKind::NotFound: return detail + " not found";
    case ErrorKind::Invalid: return "invalid input: " + detail;
    case ErrorKind::Conflict: return "conflict: " + detail;
    case ErrorKind::ObjectMissing: return "snapshot content is not available locally: " + detail;
    case ErrorKind::Internal: return "internal error: " + detail;
  }
  return detail;
}

ErrorCode EngineError::code() const {
  switch (kind) {
    case ErrorKind::Database: return ErrorCode::DATABASE;
    // Both I/O kinds share one code, so the path of an IoAt error shows only in display().
    case ErrorKind::IoAt:
    case ErrorKind::Io: return ErrorCode::IO;
    case ErrorKind::Watcher: return ErrorCode::WATCHER;
    case ErrorKind::NotFound: return ErrorCode::NOT_FOUND;
    case ErrorKind::Invalid: return ErrorCode::INVALID;
    case ErrorKind::Conflict: return ErrorCode::CONFLICT;
    case ErrorKind::ObjectMissing: return ErrorCode::OBJECT_MISSING;
    case ErrorKind::Internal: return ErrorCode::INTERNAL;
  }
  return ErrorCode::INTERNAL;
}

// The views point at string literals and stay valid for the life of the program.
std::string_view error_code_tag(ErrorCode code) {
  switch (code) {
    case ErrorCode::DATABASE: return "DATABASE";
    case ErrorCode::IO: return "IO";
    case ErrorCode::WATCHER: return "WATCHER";
    case ErrorCode::NOT_FOUND: return "NOT_FOUND";
    case ErrorCode::INVALID: return "INVALID";
    case ErrorCode::CONFLICT: return "CONFLICT";
    case ErrorCode::OBJECT_MISSING: return "OBJECT_MISSING";
    case ErrorCode::INTERNAL: return "INTERNAL";
  }
  return "INTERNAL";
}

std::string os_error_text(int errnum) {
  // strerrordesc_np is the untranslated description: GTK sets the user's locale at start-up.
  const char* desc = strerrordesc_np(errnum);
  // The description is null for a number the C library does not know. ENOENT gives "No such file
  // or directory (os error 2)".
  std::string text = desc ? desc : "Unknown error";
  return text + " (os error " + std::to_string(errnum) + ")";
}

// The braces fill kind, detail and path by position; detail and path are both strings, so swapping
// them would still compile.
EngineError database_error(std::string message) { return {ErrorKind::Database, std::move(message), {}}; }
EngineError io_error_at(std::string_view path, int errnum) {
  // File names on Linux are arbitrary bytes, so the path goes through utf8_lossy before it becomes
  // part of a message.
  return {ErrorKind::IoAt, os_error_text(errnum), utf8_lossy(path)};
}
// For failures at a path that are described by a message instead of an errno value.
EngineError io_error_at_text(std::string_view path, std::string message) {
  return {ErrorKind::IoAt, std::move(message), utf8_lossy(path)};
}
EngineError io_error(int errnum) { return {ErrorKind::Io, os_error_text(errnum), {}}; }
EngineError io_error_text(std::string message) { return {ErrorKind::Io, std::move(message), {}}; }
EngineError watcher_error(std::string message) { return {ErrorKind::Watcher, std::move(message), {}}; }
EngineError not_found(std::string what) { return {ErrorKind::NotFound, std::move(what), {}}; }
EngineError invalid(std::string message) { return {ErrorKind::Invalid, std::move(message), {}}; }
EngineError conflict(std::string message) { return {ErrorKind::Conflict, std::move(message), {}}; }
EngineError object_missing(std::string text) { return {ErrorKind::ObjectMissing, std::move(text), {}}; }
EngineError internal_error(std::string message) { return {ErrorKind::Internal, std::move(message), {}}; }

}  // namespace kelvoran
