/*
 * Turns Rect and Alignment into JSON objects and reads them back. The writers emit keys in a fixed
 * order, with write_alignment handing the nested trim to write_rect, while the readers use schemas
 * that pair each key with a member. A new member therefore needs the same key in its writer and
 * its schema.
 */
#include "archaeology/align/alignment_json.hpp"

namespace kelvoran {

void write_rect(JsonWriter& w, const Rect& r) {
  w.begin_object();
  w.key("x");
  w.unsigned_integer(r.x);
  w.key("y");
  w.unsigned_integer(r.y);
  w.key("width");
  w.unsigned_integer(r.width);
  w.key("height");
  w.unsigned_integer(r.height);
  w.end_object();
}

void write_alignment(JsonWriter& w, const Alignment& a) {
  w.begin_object();
  w.key("correlation");
  w.real(a.correlation);
  w.key("x");
  w.unsigned_integer(a.x);
  w.key("y");
  w.unsigned_integer(a.y);
  w.key("width");
  w.unsigned_integer(a.width);
  w.key("height");
  w.unsigned_integer(a.height);
  w.key("coverage");
  w.real(a.coverage);
  w.key("scale");
  w.real(a.scale);
  w.key("needle_trim");
  // The key is written either way, so an alignment has the same eight keys whether or not the
  // needle was trimmed.
  if (a.needle_trim) {
    write_rect(w, *a.needle_trim);
  } else {
    w.null();
  }
  w.end_object();
}

Reading<Rect> ValueReader<Rect>::read(const Json& value, const JsonDocument& doc) {
  // Built on the first read and reused afterwards; a function-local static is initialised once
  // even when threads arrive together.
  static const ObjectSchema<Rect> schema = [] {
    ObjectSchema<Rect> s("struct Rect");
    s.field("x", &Rect::x).field("y", &Rect::y).field("width", &Rect::width).field("height", &Rect::height);
    return s;
  }();
  return schema.read(value, doc);
}

Reading<Alignment> ValueReader<Alignment>::read(const Json& value, const JsonDocument& doc) {
  static const ObjectSchema<Alignment> schema = [] {
    ObjectSchema<Alignment> s("struct Alignment");
    s.field("correlation", &Alignment::correlation)
        .field("x", &Alignment::x)
        .field("y", &Alignment::y)
        .field("width", &Alignment::width)
        .field("height", &Alignment::height)
        .field("coverage", &Alignment::coverage)
        .field("scale", &Alignment::scale)
        .field("needle_trim", &Alignment::needle_trim);
    return s;
  }();
  return schema.read(value, doc);
}

}  // namespace kelvoran
