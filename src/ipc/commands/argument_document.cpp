/*
 * Parses argument text into a JSON tree while remembering which objects repeated a key, something
 * the finished tree cannot show because the last value wins. The builder receives parser events,
 * keeps a stack of open containers and notes repeats by JSON pointer. Once the tree is complete,
 * parse turns those pointers into node addresses, and repeated_keys looks them up by address.
 */
#include "ipc/commands/argument_document.hpp"

#include <map>

namespace kelvoran {
namespace {

// Builds the tree like the standard DOM parser and notes, by JSON pointer, the key sequence of
// every object in which a key repeats.
class RecordingBuilder {
 public:
  explicit RecordingBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    // Taken before place, which advances an array's next_index; afterwards the pointer would name
    // the following element.
    Json::json_pointer pointer = next_pointer();
    Json* node = place(Json::object());
    frames_.push_back({node, true, {}, false, 0, std::move(pointer), {}});
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    // For {"a":1,"b":2,"a":3} the second "a" is found here, and end_object then stores the
    // sequence a, b, a.
    if (f.node->contains(k)) {
      f.repeated = true;
      // The earlier value is replaced: forget what was noted inside it.
      const std::string prefix = (f.pointer / k).to_string();
      // With prefix "/a", the entries "/a" and "/a/b" are erased while "/ab" stays. Siblings such
      // as "/a-b" sort between those two, so the walk steps over them instead of stopping.
      for (auto it = repeats_.lower_bound(prefix); it != repeats_.end() && it->first.starts_with(prefix);) {
        const bool inside = it->first.size() == prefix.size() || it->first[prefix.size()] == '/';
        it = inside ? repeats_.erase(it) : std::next(it);
      }
    }
    f.keys.push_back(k);
    f.current_key = k;
    return true;
  }
  bool end_object() {
    Frame& f = frames_.back();
    if (f.repeated) repeats_[f.pointer.to_string()] = std::move(f.keys);
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json::json_pointer pointer = next_pointer();
    Json* node = place(Json::array());
    frames_.push_back({node, false, {}, false, 0, std::move(pointer), {}});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  // Returning false makes sax_parse fail, which parse reports as no document.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::map<std::string, std::vector<std::string>> take_repeats() { return std::move(repeats_); }

 private:
  struct Frame {
    Json* node;
    bool is_object;
    std::vector<std::string> keys;
    bool repeated;
    size_t next_index;
    Json::json_pointer pointer;
    std::string current_key;
  };

  // The pointer of the value about to be placed in the innermost open container.
  Json::json_pointer next_pointer() const {
    if (frames_.empty()) return Json::json_pointer();
    const Frame& f = frames_.back();
    return f.is_object ? f.pointer / f.current_key : f.pointer / f.next_index;
  }

  // Containers are closed before a sibling is placed, so the returned address stays valid
  // for as long as the container is open.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.is_object) {
      Json& slot = (*f.node)[f.current_key];
      slot = std::move(value);
      return &slot;
    }
    f.node->push_back(std::move(value));
    f.next_index += 1;
    return &f.node->back();
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

 private:
  Json& root_;
  std::vector<Frame> frames_;
  std::map<std::string, std::vector<std::string>> repeats_;
};

}  // namespace

std::optional<ArgumentDocument> ArgumentDocument::parse(const std::string& text) {
  ArgumentDocument doc;
  // The root lives on the heap, so moving the document leaves the node addresses used as keys in
  // repeats_ unchanged.
  doc.root_ = std::make_unique<Json>();
  RecordingBuilder builder(*doc.root_);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder);
  } catch (const Json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  // Addresses are taken only now, since a growing array or object may move its elements while the
  // tree is being built.
  for (auto& [pointer, keys] : builder.take_repeats()) {
    const Json::json_pointer ptr(pointer);
    if (!doc.root_->contains(ptr)) continue;
    doc.repeats_[&doc.root_->at(ptr)] = std::move(keys);
  }
  return doc;
}

// A finished value has already lost its repeated keys, so nothing is noted and repeated_keys gives
// null for its nodes.
ArgumentDocument ArgumentDocument::from_value(Json value) {
  ArgumentDocument doc;
  doc.root_ = std::make_unique<Json>(std::move(value));
  return doc;
}

// The lookup compares addresses, not content: pass a node of this document's own tree, as a copy
// of it is not found.
const std::vector<std::string>* ArgumentDocument::repeated_keys(const Json& object) const {
  auto it = repeats_.find(&object);
  return it == repeats_.end() ? nullptr : &it->second;
}

}  // namespace kelvoran
