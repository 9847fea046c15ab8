#include "core/json_document.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_set>

#include "core/json_reasons.hpp"

namespace kelvoran {
namespace {

using Members = Json::object_t::Container;  // the ordered map's vector of (key, value)

// Below this many members an object finds an earlier key by a scan of its members; a larger
// one keeps a hash index, so that neither small nor wide objects cost more than their tree.
constexpr size_t kScannedMembers = 16;

const Json::object_t* table_of(const Json& object) { return &object.get_ref<const Json::object_t&>(); }

// One open object: where its members go, how an earlier key is found, and (once a key has
// repeated) every key in document order.
class OpenObject {
 public:
  explicit OpenObject(Json* node)
      : members_(&static_cast<Members&>(node->get_ref<Json::object_t&>())),
        index_(0, KeyHash{members_}, KeyEqual{members_}) {}

  // Notes the next key; a new one becomes a member whose value comes next, a repeat of an
  // earlier one keeps that member as it is.
  void enter(Json::string_t& key) {
    current_is_repeat_ = !add(key);
    if (current_is_repeat_ && !repeated_) {
      for (const auto& member : *members_) sequence_.push_back(member.first);
      repeated_ = true;
    }
    if (repeated_) {
      sequence_.push_back(current_is_repeat_ ? key : members_->back().first);
    }
  }

  bool current_is_repeat() const { return current_is_repeat_; }
  Json& current_slot() { return members_->back().second; }
  bool repeated() const { return repeated_; }
  std::vector<std::string> take_sequence() { return std::move(sequence_); }

 private:
  // The index hashes members by their keys where they stand, so no key is copied for it.
  struct KeyHash {
    const Members* members;
    size_t operator()(size_t i) const { return std::hash<std::string>{}((*members)[i].first); }
  };
  struct KeyEqual {
    const Members* members;
    bool operator()(size_t a, size_t b) const { return (*members)[a].first == (*members)[b].first; }
  };

  // Appends `key` as a new member and answers true, or answers false (the key left as given)
  // when the object has it already.
  bool add(Json::string_t& key) {
    if (members_->size() < kScannedMembers) {
      for (const auto& member : *members_) {
        if (member.first == key) return false;
      }
      members_->emplace_back(std::move(key), Json());
      return true;
    }
    if (index_.empty()) {
      for (size_t i = 0; i < members_->size(); ++i) index_.insert(i);
    }
    members_->emplace_back(std::move(key), Json());
    if (index_.insert(members_->size() - 1).second) return true;
    key = std::move(members_->back().first);
    members_->pop_back();
    return false;
  }

  Members* members_;
  std::unordered_set<size_t, KeyHash, KeyEqual> index_;
  bool current_is_repeat_ = false;
  bool repeated_ = false;
  std::vector<std::string> sequence_{};
};

// Builds the tree like the standard DOM parser, except that a key given again keeps its first
// value and the later ones are parsed but never built: every reader refuses a repeated key it
// reads, so no later value could ever be used. Objects are numbered as they open (the tree's
// pre-order, since nothing built is ever replaced), and those in which a key repeated have
// their key sequence noted by that number.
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
    if (dropping()) return open_dropped();
    Json* node = place(Json::object());
    frames_.push_back(Frame{node, OpenObject(node), objects_opened_++});
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& f = frames_.back();
    if (f.object) f.object->enter(k);
    return true;
  }
  bool end_object() {
    Frame& f = frames_.back();
    if (f.object && f.object->repeated()) noted_.push_back({f.ordinal, f.object->take_sequence()});
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (dropping()) return open_dropped();
    Json* node = place(Json::array());
    frames_.push_back(Frame{node, std::nullopt, 0});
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

  // The noted key sequences by the finished tree's objects. The tree's objects move while it
  // grows (a member table that outgrows its room is copied whole), so they are found once it is
  // done, by one walk in the order they opened; a tree without repeats is not walked at all.
  void file_repeats(JsonDocument::RepeatTable& table) {
    std::sort(noted_.begin(), noted_.end(), [](const Noted& a, const Noted& b) { return a.ordinal < b.ordinal; });
    size_t next = 0;
    size_t ordinal = 0;
    std::vector<const Json*> pending{&root_};
    while (next < noted_.size() && !pending.empty()) {
      const Json* value = pending.back();
      pending.pop_back();
      if (value->is_object() && ordinal++ == noted_[next].ordinal) {
        table[table_of(*value)] = std::move(noted_[next].keys);
        ++next;
      }
      for (auto child = value->rbegin(); child != value->rend(); ++child) {
        if (child->is_structured()) pending.push_back(&*child);
      }
    }
  }

 private:
  struct Frame {
    Json* node;                        // nullptr for a dropped container
    std::optional<OpenObject> object;  // absent for an array or a dropped container
    size_t ordinal;                    // objects: the order in which it opened
  };
  struct Noted {
    size_t ordinal;
    std::vector<std::string> keys;
  };

  // Whether a value arriving now is dropped: it stands in a dropped container, or under a key
  // its object already had.
  bool dropping() const {
    if (frames_.empty()) return false;
    const Frame& f = frames_.back();
    return f.node == nullptr || (f.object && f.object->current_is_repeat());
  }

  bool open_dropped() {
    frames_.push_back(Frame{nullptr, std::nullopt, 0});
    return true;
  }

  // Containers are closed before a sibling is placed, so the returned address stays valid
  // for as long as the container is open.
  Json* place(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.object) {
      Json& slot = f.object->current_slot();
      slot = std::move(value);
      return &slot;
    }
    f.node->push_back(std::move(value));
    return &f.node->back();
  }

  bool put(Json value) {
    if (!dropping()) place(std::move(value));
    return true;
  }

  Json& root_;
  std::string error_;
  std::vector<Frame> frames_;
  size_t objects_opened_ = 0;
  std::vector<Noted> noted_;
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
  builder.file_repeats(doc.repeats_);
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
  if (repeats_.empty() || !object.is_object()) return nullptr;
  auto it = repeats_.find(table_of(object));
  return it == repeats_.end() ? nullptr : &it->second;
}

bool JsonDocument::repeats(const Json& object, std::string_view key) const {
  const std::vector<std::string>* keys = repeated_keys(object);
  return keys && std::count(keys->begin(), keys->end(), key) > 1;
}

std::expected<const Json*, std::string> JsonDocument::member(const Json& object, std::string_view key) const {
  if (repeats(object, key)) return std::unexpected(duplicate_field_reason(key));
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace kelvoran
