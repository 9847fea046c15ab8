// kelvoran-svg-render: draws one SVG document, read from standard input, as PNG images whose
// longest sides are the edges given, for the engine's thumbnails of vector versions. It runs
// apart from the window so that a drawing which takes too long or too much memory costs only
// this process: the engine kills it at its time limit, and it caps its own address space first
// thing, before it reads a byte of the drawing.
//
//   kelvoran-svg-render MEMORY_BYTES EDGE...
//
// Standard output, on success (exit 0): for each edge in order, "png {length}\n" and the bytes.
// A document librsvg refuses: "unreadable {message}\n" and exit 2. Out of memory where it can be
// told: exit 3. Bad arguments: exit 64. Anything else (an abort on a failed allocation, a crash)
// ends the process by a signal, and the engine counts it as over the limits.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kUnreadable = 2;
constexpr int kOutOfMemory = 3;
constexpr int kUsage = 64;
// A document without a size of its own is drawn in the box a browser gives it.
constexpr double kDefaultWidth = 300;
constexpr double kDefaultHeight = 150;

struct GObjectDeleter {
  void operator()(void* object) const { g_object_unref(object); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Handle = std::unique_ptr<RsvgHandle, GObjectDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// The cap covers everything the process maps from here on. One malloc arena: each further
// arena reserves 64 MiB of address space, which the cap would count against the drawing.
void cap_memory(std::uint64_t bytes) {
  mallopt(M_ARENA_MAX, 1);
  const rlimit memory{bytes, bytes};
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (setrlimit(RLIMIT_AS, &memory) != 0) {
    std::perror("kelvoran-svg-render: could not cap its memory");
    std::_Exit(kUsage);
  }
}

std::string read_all_input() {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return bytes;  // what was read; librsvg says what is wrong with a cut document
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

[[noreturn]] void refuse(std::string_view message) {
  std::string line = "unreadable ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  while (line.back() == ' ') line.pop_back();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::_Exit(kUnreadable);
}

[[noreturn]] void refuse(GError* error) {
  const std::string message = error && error->message ? error->message : "librsvg gave no reason";
  if (error) g_error_free(error);
  refuse(message);
}

struct DrawingSize {
  double width = 0;
  double height = 0;
};

// The document's own size in pixels (at 96 dots per inch); else its viewBox; else the default box.
DrawingSize drawing_size(RsvgHandle* handle) {
  DrawingSize size;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &size.width, &size.height)) return size;
  gboolean has_width = FALSE, has_height = FALSE, has_view_box = FALSE;
  RsvgLength width{}, height{};
  RsvgRectangle view_box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width, &has_height, &height, &has_view_box, &view_box);
  if (has_view_box && view_box.width > 0 && view_box.height > 0) return {view_box.width, view_box.height};
  return {kDefaultWidth, kDefaultHeight};
}

// The longest side becomes the edge (a drawing has no pixels of its own to keep), the other
// side keeps the drawing's proportion, rounded halves away from zero, at least 1.
std::pair<int, int> pixel_size(const DrawingSize& size, std::uint64_t edge) {
  const double ratio = static_cast<double>(edge) / std::max(size.width, size.height);
  const auto side = [&](double v) { return static_cast<int>(std::clamp(std::round(v * ratio), 1.0, double(edge))); };
  return {side(size.width), side(size.height)};
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void exit_if_out_of_memory(cairo_status_t status) {
  if (status == CAIRO_STATUS_NO_MEMORY) std::_Exit(kOutOfMemory);
}

std::string render_png(RsvgHandle* handle, const DrawingSize& size, std::uint64_t edge) {
  const auto [width, height] = pixel_size(size, edge);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  exit_if_out_of_memory(cairo_surface_status(surface.get()));
  Context cr(cairo_create(surface.get()));
  exit_if_out_of_memory(cairo_status(cr.get()));
  const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  GError* error = nullptr;
  if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error)) refuse(error);
  exit_if_out_of_memory(cairo_status(cr.get()));
  std::string png;
  exit_if_out_of_memory(cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png));
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: kelvoran-svg-render MEMORY_BYTES EDGE...\n", stderr);
    return kUsage;
  }
  const auto memory = parse_number(argv[1]);
  std::vector<std::uint64_t> edges;
  for (int i = 2; i < argc; ++i) {
    const auto edge = parse_number(argv[i]);
    if (!edge || *edge > 16384) return kUsage;
    edges.push_back(*edge);
  }
  if (!memory) return kUsage;
  cap_memory(*memory);

  const std::string document = read_all_input();
  GError* error = nullptr;
  // No base file: librsvg then loads nothing the document refers to outside itself.
  Handle handle(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(document.data()), document.size(), &error));
  if (!handle) refuse(error);
  const DrawingSize size = drawing_size(handle.get());
  if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width > 0 && size.height > 0)) {
    refuse("the drawing has no area");
  }
  std::string out;
  for (const std::uint64_t edge : edges) {
    const std::string png = render_png(handle.get(), size, edge);
    out += "png " + std::to_string(png.size()) + "\n";
    out += png;
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}
