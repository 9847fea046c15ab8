#pragma once
// A JSON text parsed once for a strict reader (the bridge's call envelope, command arguments and
// stored records alike). Every reader refuses a key given twice wherever it reads that key, and
// ignores keys it does not read, repeated or not. So the tree keeps one value per key, the first
// one given (later values of the same key are parsed, never built), and objects that named a key
// more than once also keep their full key sequence, at any depth.
//
// Numbers keep the form they were written in: a text without fraction or exponent is an
// integer, anything else a float. "-0" is read as the float -0.0, so that no negative text
// ever passes for an unsigned integer.
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace kelvoran {

class JsonDocument {
 public:
  // nullopt when the text is not JSON.
  static std::optional<JsonDocument> parse(const std::string& text);
  // The document, or the parser's message (with its line and column) when the text is not
  // exactly one JSON value surrounded by nothing but whitespace.
  static std::expected<JsonDocument, std::string> parse_strict(std::string_view text);
  // A document around an already built value (no duplicates known).
  static JsonDocument from_value(Json value);

  const Json& root() const { return *root_; }

  // The keys of `object` (a node of this document) in document order, repeats included,
  // when some key appeared twice in it; nullptr otherwise.
  const std::vector<std::string>* repeated_keys(const Json& object) const;
  // Whether `key` appeared more than once in `object` (a node of this document).
  bool repeats(const Json& object, std::string_view key) const;
  // What a reader finds under `key` in `object` (an object node of this document): the value,
  // nullptr when the key is absent, or the reader's "duplicate field" refusal when the key
  // appeared more than once, whatever its values.
  std::expected<const Json*, std::string> member(const Json& object, std::string_view key) const;

  // Where the last failed read stood: readers of objects and sequences add the key or index
  // they were reading as a failure travels outward, so the outermost step comes first once
  // the read has returned. Only the reader of one document writes it, on one thread.
  void note_failure_step(std::string step) const { failure_steps_.push_back(std::move(step)); }
  void clear_failure_steps() const { failure_steps_.clear(); }
  // The steps as a path from the root: "subject.width", "cascade[2].note"; empty at the root.
  std::string failure_path() const;

  // Objects of the finished tree are known by their member table; the tree never changes once
  // parsed, and moving the document moves only its root's owner.
  using RepeatTable = std::unordered_map<const Json::object_t*, std::vector<std::string>>;

 private:
  std::unique_ptr<Json> root_;
  RepeatTable repeats_;
  mutable std::vector<std::string> failure_steps_;  // innermost first, as they were noted
};

}  // namespace kelvoran
