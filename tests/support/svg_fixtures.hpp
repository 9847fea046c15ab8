#pragma once
// SVG documents for the tests of vector drawing, made in the test so their shape is plain.
#include <string>

namespace kelvoran::testing {

// An SVG element with the given attributes around the content.
inline std::string svg_document(const std::string& attributes, const std::string& content = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + content + "</svg>";
}

// A 200 x 100 drawing filled red.
inline std::string red_drawing() {
  return svg_document("width=\"200\" height=\"100\"", "<rect width=\"200\" height=\"100\" fill=\"#ff0000\"/>");
}

// About 30 KB: one text element of 30,000 characters, whose layout runs for minutes.
inline std::string long_text_drawing() {
  return svg_document("width=\"400\" height=\"100\"", "<text x=\"0\" y=\"50\">" + std::string(30000, 'x') + "</text>");
}

// About 12 MB of small elements, whose document tree alone outgrows 256 MiB.
inline std::string crowded_drawing() {
  std::string rects;
  for (int i = 0; i < 300000; ++i) rects += "<rect x=\"1\" y=\"1\" width=\"2\" height=\"2\"/>";
  return svg_document("width=\"100\" height=\"100\"", rects);
}

}  // namespace kelvoran::testing
