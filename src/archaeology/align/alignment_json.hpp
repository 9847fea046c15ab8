#pragma once
// The JSON forms of Rect and Alignment, as nested in hypotheses: keys in declaration order,
// an absent needle_trim as null; read strictly (see core/value_reader.hpp).
#include "archaeology/align/alignment.hpp"
#include "core/json_writer.hpp"
#include "core/value_reader.hpp"

namespace kelvoran {

void write_rect(JsonWriter& writer, const Rect& rect);
void write_alignment(JsonWriter& writer, const Alignment& alignment);

template <>
struct ValueReader<Rect> {
  static Reading<Rect> read(const Json& value, const JsonDocument& doc);
};

template <>
struct ValueReader<Alignment> {
  static Reading<Alignment> read(const Json& value, const JsonDocument& doc);
};

}  // namespace kelvoran
