// Writes a small seed corpus for each fuzz target: real files of each format in several layouts.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_fixtures.hpp"

namespace fs = std::filesystem;
using namespace kelvoran::testing;

namespace {

void write(const fs::path& folder, const std::string& name, const std::string& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const RawImage rgb = pattern_image(24, 17, 3), rgba = pattern_image(19, 11, 4), grey = pattern_image(13, 9, 1);
  std::vector<std::pair<std::string, std::string>> files = {
      {"jpeg/rgb.jpg", jpeg_file(rgb)},
      {"jpeg/grey.jpg", jpeg_file(grey)},
      {"jpeg/progressive.jpg", jpeg_file(rgb, 75, true)},
      {"png/rgb.png", png_file(rgb)},
      {"png/rgba_interlaced.png", png_file(rgba, true)},
      {"png/grey_alpha.png", png_file(pattern_image(7, 5, 2))},
      {"png/palette_trns.png", png_file_raw(4, 2, PNG_COLOR_TYPE_PALETTE, 4, false, {0x01, 0x23, 0x10, 0x32},
                                            {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9}, {0, 128})},
      {"png/rgb16.png", png_file_raw(2, 2, PNG_COLOR_TYPE_RGB, 16, false, std::vector<std::uint8_t>(24, 0x7f))},
      {"png/animated.png", apng_file(rgba, pattern_image(19, 11, 4))},
      {"gif/two_frames.gif", gif_file(8, 6, {0, 0, 0, 255, 255, 255, 255, 0, 0},
                                      {{1, 1, 4, 3, {0, 1, 2, 1, 2, 0, 1, 2, 0, 1, 1, 1}, 1},
                                       {0, 0, 8, 6, std::vector<std::uint8_t>(48, 2), -1, true}})},
      {"webp/lossy.webp", webp_lossy_file(rgb)},
      {"webp/lossless_alpha.webp", webp_lossless_file(rgba)},
      {"webp/animated.webp", webp_animation_file({rgba, solid_image(19, 11, 4, {1, 2, 3, 128})})},
      {"bmp/rgb.bmp", bmp_file(rgb)},
      {"bmp/rgba_top_down.bmp", bmp_file(rgba, true)},
  };
  for (const auto& [name, bytes] : files) {
    const fs::path path = name;
    write(root / path.parent_path(), path.filename().string(), bytes);
    write(root / "any", path.filename().string(), bytes);
  }
  return 0;
}
