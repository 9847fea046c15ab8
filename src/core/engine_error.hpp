#pragma once
// The one error type of the engine. Every fallible operation returns Result<T>;
// nothing throws across a module boundary.
#include <expected>
#include <string>
#include <string_view>

namespace kelvoran {

enum class ErrorKind { Database, IoAt, Io, Watcher, NotFound, Invalid, Conflict, ObjectMissing, Internal };

// Reply codes: IoAt and Io share IO.
enum class ErrorCode { DATABASE, IO, WATCHER, NOT_FOUND, INVALID, CONFLICT, OBJECT_MISSING, INTERNAL };

struct EngineError {
  ErrorKind kind = ErrorKind::Internal;
  std::string detail;  // the carried text (library message, os error text, what/message)
  std::string path;    // only for IoAt, already UTF-8 clean

  std::string display() const;  // the exact display text used as reply message and in logs
  ErrorCode code() const;
};

std::string_view error_code_tag(ErrorCode code);

// Operating-system error text: the system's description plus " (os error N)", never localised.
std::string os_error_text(int errnum);

EngineError database_error(std::string message);
EngineError io_error_at(std::string_view path, int errnum);
EngineError io_error_at_text(std::string_view path, std::string message);
EngineError io_error(int errnum);
EngineError io_error_text(std::string message);
EngineError watcher_error(std::string message);
EngineError not_found(std::string what);
EngineError invalid(std::string message);
EngineError conflict(std::string message);
EngineError object_missing(std::string text);
EngineError internal_error(std::string message);

template <class T = void>
using Result = std::expected<T, EngineError>;
using Status = Result<void>;

inline std::unexpected<EngineError> fail(EngineError e) { return std::unexpected<EngineError>(std::move(e)); }

}  // namespace kelvoran

// Propagates the error of an expression returning Result<...>; yields nothing.
#define KV_TRY(expr)                                   \
  do {                                                 \
    auto kv_try_result_ = (expr);                      \
    if (!kv_try_result_) return ::kelvoran::fail(std::move(kv_try_result_.error())); \
  } while (0)

// Binds the value of a Result<T> to `var` or returns its error.
#define KV_ASSIGN(var, expr)                                                       \
  auto var##_kv_result_ = (expr);                                                   \
  if (!var##_kv_result_) return ::kelvoran::fail(std::move(var##_kv_result_.error())); \
  auto var = std::move(*var##_kv_result_)
