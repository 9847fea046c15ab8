/*
 * Maps a path to a MIME type by its extension alone, without opening the file. The lookup isolates
 * the last path component, takes what follows its final dot, folds it to lower case and searches a
 * constant sorted table. Anything that fails along the way gives no value rather than a generic
 * type, so callers must handle its absence.
 */
#include "analysis/ingest/mime_types.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/utf8.hpp"

namespace kelvoran {
namespace {

// Both views point at string literals, so entries own nothing. A new entry needs a lower-case
// extension in its byte-order place: digits come before letters, and "woff" before "woff2". One
// out of order can make the binary search miss it or its neighbours.
struct MimeEntry {
  std::string_view extension;  // lower case
  std::string_view type;
};

// Sorted by extension, so a lookup is a binary search.
constexpr MimeEntry kMimeTable[] = {
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aifc", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"apng", "image/apng"},
    {"arw", "image/x-sony-arw"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"blend", "application/x-blender"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"cr2", "image/x-canon-cr2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"cur", "image/x-icon"},
    {"dds", "image/vnd-ms.dds"},
    {"dng", "image/x-adobe-dng"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"emf", "image/emf"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"exr", "image/x-exr"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"icns", "image/icns"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"indd", "application/x-indesign"},
    {"jfif", "image/jpeg"},
    {"jp2", "image/jp2"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jxl", "image/jxl"},
    {"kra", "application/x-krita"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"nef", "image/x-nikon-nef"},
    {"obj", "model/obj"},
    {"odg", "application/vnd.oasis.opendocument.graphics"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"ora", "image/openraster"},
    {"orf", "image/x-olympus-orf"},
    {"otf", "font/otf"},
    {"pbm", "image/x-portable-bitmap"},
    {"pdf", "application/pdf"},
    {"pef", "image/x-pentax-pef"},
    {"pgm", "image/x-portable-graymap"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"qoi", "image/qoi"},
    {"raf", "image/x-fuji-raf"},
    {"rar", "application/vnd.rar"},
    {"raw", "image/x-raw"},
    {"rtf", "application/rtf"},
    {"rw2", "image/x-panasonic-rw2"},
    {"sh", "application/x-sh"},
    {"stl", "model/stl"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tga", "image/x-tga"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wmf", "image/wmf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xcf", "image/x-xcf"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
};

// Works byte by byte without the locale, so bytes outside A-Z, including those of multi-byte
// characters, pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> mime_type_for_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // The folder part is cut off before the dot is sought; otherwise "v1.2/readme" would yield the
  // extension "2/readme". A path ending in "/" leaves an empty name, which has no dot and gives no
  // type.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // Three cases have no extension: no dot at all ("Makefile"), only a leading dot (".profile") and
  // a dot at the very end ("notes."). The tests run in this order so that npos is ruled out before
  // dot is used in arithmetic. With several dots the last one counts, so "a.tar.gz" is looked up
  // as "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return std::nullopt;
  // Every table entry is ASCII, so folding ASCII letters is enough for a match without regard to case.
  const std::string wanted = ascii_lower(extension);
  const auto* end = std::end(kMimeTable);
  // Finds the first entry whose extension is not less than the wanted one, which is not
  // necessarily equal to it: "jpgx" is absent and lands on "js".
  const auto* found = std::lower_bound(std::begin(kMimeTable), end, wanted,
                                       [](const MimeEntry& e, const std::string& w) { return e.extension < w; });
  // The end test must come first, since an extension sorting after "zip", such as "zzz", yields
  // end, which must not be dereferenced. The equality test then rejects a mere neighbour.
  if (found == end || found->extension != wanted) return std::nullopt;
  return std::string(found->type);
}

}  // namespace kelvoran
