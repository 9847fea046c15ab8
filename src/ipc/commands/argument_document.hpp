#pragma once
// A command's argument object, parsed once. The tree keeps one value per key (the last one, as
// every JSON object reader here sees it); objects that named a key more than once also keep
// their full key sequence, so that readers of nested arguments can refuse a duplicate field.
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"

namespace kelvoran {

class ArgumentDocument {
 public:
  // nullopt when the text is not JSON.
  static std::optional<ArgumentDocument> parse(const std::string& text);
  // A document around an already built value (no duplicates known).
  static ArgumentDocument from_value(Json value);

  const Json& root() const { return *root_; }

  // The keys of `object` (a node of this document) in document order, repeats included,
  // when some key appeared twice in it; nullptr otherwise.
  const std::vector<std::string>* repeated_keys(const Json& object) const;

 private:
  std::unique_ptr<Json> root_;  // stable address: the map below points into it
  std::unordered_map<const Json*, std::vector<std::string>> repeats_;
};

}  // namespace kelvoran
