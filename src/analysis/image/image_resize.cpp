#include "analysis/image/image_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelvoran {
namespace {

template <class T>
T* samples_of(DecodedImage& image) {
  if constexpr (sizeof(T) == 1) {
    return image.samples8.data();
  } else {
    return image.samples16.data();
  }
}

template <class T>
const T* samples_of(const DecodedImage& image) {
  if constexpr (sizeof(T) == 1) {
    return image.samples8.data();
  } else {
    return image.samples16.data();
  }
}

// One pass of the triangle filter from n positions to out positions: for each output position
// the first input position and its normalised weights.
struct FilterTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;  // into weights
  std::vector<float> weights;
};

FilterTaps triangle_taps(std::uint32_t n, std::uint32_t out) {
  FilterTaps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const float ratio = static_cast<float>(n) / static_cast<float>(out);
  const float support = std::max(ratio, 1.0f);
  std::vector<float> window;
  for (std::uint32_t o = 0; o < out; ++o) {
    const float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const std::int64_t n64 = n;
    std::int64_t left = static_cast<std::int64_t>(std::floor(centre - support));
    left = std::clamp<std::int64_t>(left, 0, n64 - 1);
    std::int64_t right = static_cast<std::int64_t>(std::ceil(centre + support));
    right = std::clamp<std::int64_t>(right, left + 1, n64);
    const float middle = centre - 0.5f;
    window.clear();
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = std::max(0.0f, 1.0f - std::fabs((static_cast<float>(i) - middle) / support));
      window.push_back(w);
      sum += w;
    }
    taps.first[o] = static_cast<std::uint32_t>(left);
    taps.count[o] = static_cast<std::uint32_t>(window.size());
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    for (float w : window) taps.weights.push_back(sum > 0.0f ? w / sum : 0.0f);
  }
  return taps;
}

template <class T>
void resize_triangle_typed(const DecodedImage& in, DecodedImage& out) {
  const std::size_t n = in.channels();
  const std::size_t w = in.width;
  const std::size_t new_h = out.height, new_w = out.width;
  const T* src = samples_of<T>(in);

  // Vertical pass: h rows to new_h rows of floats, each output row summed in increasing input row.
  const FilterTaps rows = triangle_taps(in.height, out.height);
  std::vector<float> mid(w * new_h * n);
  const std::size_t row_len = w * n;
  for (std::size_t o = 0; o < new_h; ++o) {
    float* acc = mid.data() + o * row_len;
    const float* weights = rows.weights.data() + rows.offset[o];
    for (std::uint32_t k = 0; k < rows.count[o]; ++k) {
      const T* line = src + (std::size_t{rows.first[o]} + k) * row_len;
      const float weight = weights[k];
      for (std::size_t s = 0; s < row_len; ++s) acc[s] += static_cast<float>(line[s]) * weight;
    }
  }

  // Horizontal pass: w columns to new_w columns, clamped and rounded to the sample type.
  const FilterTaps cols = triangle_taps(in.width, out.width);
  const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
  T* dst = samples_of<T>(out);
  float acc[4];
  for (std::size_t y = 0; y < new_h; ++y) {
    const float* line = mid.data() + y * row_len;
    for (std::size_t o = 0; o < new_w; ++o) {
      const float* weights = cols.weights.data() + cols.offset[o];
      for (std::size_t c = 0; c < n; ++c) acc[c] = 0.0f;
      for (std::uint32_t k = 0; k < cols.count[o]; ++k) {
        const float* px = line + (std::size_t{cols.first[o]} + k) * n;
        const float weight = weights[k];
        for (std::size_t c = 0; c < n; ++c) acc[c] += px[c] * weight;
      }
      T* target = dst + (y * new_w + o) * n;
      for (std::size_t c = 0; c < n; ++c) {
        const float v = std::round(std::clamp(acc[c], 0.0f, top));
        target[c] = static_cast<T>(v);
      }
    }
  }
}

// The input pixels output pixel o covers when n pixels become out pixels, as overlap lengths
// measured in 1/out of an input pixel: they sum to n for every output pixel.
struct AreaTaps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> offset;
  std::vector<std::uint64_t> weights;
};

AreaTaps area_taps(std::uint32_t n, std::uint32_t out) {
  AreaTaps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  for (std::uint64_t o = 0; o < out; ++o) {
    // Output pixel o spans [o*n, (o+1)*n); input pixel i spans [i*out, (i+1)*out).
    const std::uint64_t begin = o * n, end = (o + 1) * n;
    const std::uint64_t first = begin / out;
    const std::uint64_t last = (end - 1) / out;
    taps.first[o] = static_cast<std::uint32_t>(first);
    taps.count[o] = static_cast<std::uint32_t>(last - first + 1);
    taps.offset[o] = static_cast<std::uint32_t>(taps.weights.size());
    for (std::uint64_t i = first; i <= last; ++i) {
      const std::uint64_t lo = std::max(begin, i * out), hi = std::min(end, (i + 1) * out);
      taps.weights.push_back(hi - lo);
    }
  }
  return taps;
}

template <class T>
void shrink_area_typed(const DecodedImage& in, DecodedImage& out) {
  const std::size_t n = in.channels();
  const std::size_t row_len = std::size_t{in.width} * n;
  const std::size_t out_len = std::size_t{out.width} * n;
  const AreaTaps cols = area_taps(in.width, out.width);
  const AreaTaps rows = area_taps(in.height, out.height);
  const T* src = samples_of<T>(in);
  T* dst = samples_of<T>(out);

  // Each output row is the weighted sum of the horizontal sums of its input rows; an input row
  // shared by two output rows is summed once per output row.
  std::vector<std::uint64_t> line_sum(out_len);
  std::vector<std::uint64_t> acc(out_len);
  const std::uint64_t denominator = std::uint64_t{in.width} * in.height;
  for (std::size_t yo = 0; yo < out.height; ++yo) {
    std::fill(acc.begin(), acc.end(), 0);
    for (std::uint32_t k = 0; k < rows.count[yo]; ++k) {
      const T* line = src + (std::size_t{rows.first[yo]} + k) * row_len;
      const std::uint64_t vweight = rows.weights[rows.offset[yo] + k];
      for (std::size_t xo = 0; xo < out.width; ++xo) {
        const std::uint64_t* weights = cols.weights.data() + cols.offset[xo];
        const T* px = line + std::size_t{cols.first[xo]} * n;
        std::uint64_t sums[4] = {0, 0, 0, 0};
        for (std::uint32_t j = 0; j < cols.count[xo]; ++j, px += n) {
          for (std::size_t c = 0; c < n; ++c) sums[c] += px[c] * weights[j];
        }
        for (std::size_t c = 0; c < n; ++c) acc[xo * n + c] += sums[c] * vweight;
      }
    }
    T* target = dst + yo * out_len;
    for (std::size_t s = 0; s < out_len; ++s) target[s] = static_cast<T>((acc[s] + denominator / 2) / denominator);
  }
}

}  // namespace

DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == width && image.height == height) return image;
  DecodedImage out = make_image(width, height, image.colour);
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  if (image.is_16_bit()) {
    resize_triangle_typed<std::uint16_t>(image, out);
  } else {
    resize_triangle_typed<std::uint8_t>(image, out);
  }
  return out;
}

DecodedImage shrink_area_average(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  if (image.width == width && image.height == height) return image;
  DecodedImage out = make_image(width, height, image.colour);
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  if (image.is_16_bit()) {
    shrink_area_typed<std::uint16_t>(image, out);
  } else {
    shrink_area_typed<std::uint8_t>(image, out);
  }
  return out;
}

DecodedImage crop_image(const DecodedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                        std::uint32_t height) {
  const std::uint32_t x0 = std::min(x, image.width), y0 = std::min(y, image.height);
  const std::uint32_t w = std::min<std::uint64_t>(width, image.width - x0);
  const std::uint32_t h = std::min<std::uint64_t>(height, image.height - y0);
  if (w == 0 || h == 0) return make_image(0, 0, image.colour);
  DecodedImage out = make_image(w, h, image.colour);
  const std::size_t n = image.channels();
  const std::size_t size = image.is_16_bit() ? 2 : 1;
  const auto* src = image.is_16_bit() ? reinterpret_cast<const std::uint8_t*>(image.samples16.data())
                                      : image.samples8.data();
  auto* dst = image.is_16_bit() ? reinterpret_cast<std::uint8_t*>(out.samples16.data()) : out.samples8.data();
  const std::size_t in_stride = std::size_t{image.width} * n * size, out_stride = std::size_t{w} * n * size;
  for (std::size_t row = 0; row < h; ++row) {
    std::memcpy(dst + row * out_stride, src + (y0 + row) * in_stride + std::size_t{x0} * n * size, out_stride);
  }
  return out;
}

}  // namespace kelvoran
