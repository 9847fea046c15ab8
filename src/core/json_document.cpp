#include "core/json_document.hpp"

#include <map>
#include <unordered_set>

namespace kelvoran {
namespace {

// One reference token of a JSON pointer ("~" and "/" escaped).
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Builds the tree like the standard DOM parser and notes, by JSON pointer, the key sequence of
// every object in which a key repeats. Pointers are only spelled out for such objects, so
// deep or wide documents cost no more than the tree itself.
class RecordingBuilder {
 public:
  explicit RecordingBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  // The parser reports only texts with a minus sign as signed integers; "-0" becomes -0.0.
  bool number_integer(Json::number_integer_t v) { return v == 0 ? put(Json(-0.0)) : put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* node = place(Json::object());
    frames_.push_back(Frame{node, true});
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    f.current_is_repeat = !f.seen.insert(k).second;
    if (f.current_is_repeat) {
      f.repeated = true;
      // The earlier value is replaced: forget what was noted inside it.
      const std::string prefix = pointer_of(frames_.size()) + "/" + pointer_token(k);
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
    if (f.repeated) repeats_[pointer_of(frames_.size())] = std::move(f.keys);
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* node = place(Json::array());
    frames_.push_back(Frame{node, false});
    return true;
  }
  bool end_array() {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  // The parser's message without its "[json.exception.parse_error.101] " tag.
  std::string take_error() {
    const size_t tag_end = error_.find("] ");
    if (error_.starts_with("[json.exception.") && tag_end != std::string::npos) return error_.substr(tag_end + 2);
    return std::move(error_);
  }

  std::map<std::string, std::vector<std::string>> take_repeats() { return std::move(repeats_); }

 private:
  struct Frame {
    Json* node;
    bool is_object;
    std::vector<std::string> keys{};  // objects: every key in document order
    std::unordered_set<std::string> seen{};
    bool repeated = false;
    size_t next_index = 0;  // arrays: index of the next element
    std::string current_key{};
    bool current_is_repeat = false;
  };

  // The pointer of the container open at depth `depth` (1 = the root): each enclosing frame
  // contributes the key or index of the child it is currently filling.
  std::string pointer_of(size_t depth) const {
    std::string pointer;
    for (size_t i = 0; i + 1 < depth; ++i) {
      const Frame& f = frames_[i];
      pointer += '/';
      pointer += f.is_object ? pointer_token(f.current_key) : std::to_string(f.next_index - 1);
    }
    return pointer;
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
      if (f.current_is_repeat) {
        Json& slot = (*f.node)[f.current_key];
        slot = std::move(value);
        return &slot;
      }
      // A key not seen before: appended without the ordered map's linear search.
      auto& members = f.node->get_ref<Json::object_t&>();
      using Members = Json::object_t::Container;
      static_cast<Members&>(members).emplace_back(f.current_key, std::move(value));
      return &members.back().second;
    }
    f.node->push_back(std::move(value));
    f.next_index += 1;
    return &f.node->back();
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  Json& root_;
  std::string error_;
  std::vector<Frame> frames_;
  std::map<std::string, std::vector<std::string>> repeats_;
};

}  // namespace

std::expected<JsonDocument, std::string> JsonDocument::parse_strict(std::string_view text) {
  JsonDocument doc;
  doc.root_ = std::make_unique<Json>();
  RecordingBuilder builder(*doc.root_);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.take_error());
  for (auto& [pointer, keys] : builder.take_repeats()) {
    try {
      const Json::json_pointer ptr(pointer);
      if (!doc.root_->contains(ptr)) continue;
      doc.repeats_[&doc.root_->at(ptr)] = std::move(keys);
    } catch (const Json::exception&) {
      continue;
    }
  }
  return doc;
}

std::optional<JsonDocument> JsonDocument::parse(const std::string& text) {
  auto doc = parse_strict(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

JsonDocument JsonDocument::from_value(Json value) {
  JsonDocument doc;
  doc.root_ = std::make_unique<Json>(std::move(value));
  return doc;
}

std::string JsonDocument::failure_path() const {
  std::string path;
  for (auto step = failure_steps_.rbegin(); step != failure_steps_.rend(); ++step) {
    if (!step->starts_with('[') && !path.empty()) path += '.';
    path += *step;
  }
  return path;
}

const std::vector<std::string>* JsonDocument::repeated_keys(const Json& object) const {
  auto it = repeats_.find(&object);
  return it == repeats_.end() ? nullptr : &it->second;
}

}  // namespace kelvoran
