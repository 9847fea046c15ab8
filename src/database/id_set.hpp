#pragma once
// Sets of record ids held in memory, and SQL functions that ask them: a statement over a large
// table tests each row's id with a hash lookup instead of a search of an index or a temporary
// table of the ids.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/engine_error.hpp"
#include "core/text_index.hpp"

namespace kelvoran {

// A set of record ids held as a flat text index (see core/text_index.hpp): a deletion asks it
// tens of millions of times, mostly for ids it does not hold, and a question costs one slot
// read, the text compared only when the full hash matches.
class IdSet {
 public:
  void add(std::string_view id) { (void)ids_.emplace(id, 0); }
  bool contains(std::string_view id) const { return ids_.size() > 0 && ids_.find(id) != nullptr; }
  int64_t size() const { return static_cast<int64_t>(ids_.size()); }

 private:
  TextIndex ids_;
};

// The SQL function `name`(x) on one connection for the life of the object: 1 when x is a text
// the set holds, 0 otherwise (NULL and other types are never in a set). The set must outlive it.
class IdSetFunction {
 public:
  static Result<std::unique_ptr<IdSetFunction>> define(sqlite3* connection, const char* name, const IdSet& set) {
    const int rc = sqlite3_create_function(connection, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                           const_cast<IdSet*>(&set), &IdSetFunction::answer, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(internal_error("a row lookup could not be set up"));
    return std::unique_ptr<IdSetFunction>(new IdSetFunction(connection, name));
  }
  ~IdSetFunction() { sqlite3_create_function(connection_, name_, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr); }
  IdSetFunction(const IdSetFunction&) = delete;
  IdSetFunction& operator=(const IdSetFunction&) = delete;

 private:
  IdSetFunction(sqlite3* connection, const char* name) : connection_(connection), name_(name) {}

  static void answer(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
    const auto& set = *static_cast<const IdSet*>(sqlite3_user_data(context));
    bool found = false;
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
      found = set.contains(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    }
    sqlite3_result_int(context, found ? 1 : 0);
  }

  sqlite3* connection_;
  const char* name_;
};

}  // namespace kelvoran
