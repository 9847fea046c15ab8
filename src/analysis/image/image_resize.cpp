#include "analysis/image/image_resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

// The measurements must give the same bits on every build (see CMakeLists.txt).
#if defined(__FAST_MATH__)
#error "image measurements must not be built with fast math"
#endif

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

// acc[s] += line[s] * weight for every sample: the same one rounded multiply and one rounded add
// per sample as the plain loop, done on whole vectors (lane-wise IEEE arithmetic gives the scalar
// bits; nothing is fused or reordered). The AVX2 clone is chosen at run time where the processor
// has it; both clones give the same bits.
using Floats8 = float __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void add_weighted_row(float* __restrict acc,
                                                                         const float* __restrict line, float weight,
                                                                         std::size_t count) {
  const Floats8 w = {weight, weight, weight, weight, weight, weight, weight, weight};
  std::size_t s = 0;
  for (; s + 8 <= count; s += 8) {
    Floats8 a, l;
    std::memcpy(&a, acc + s, sizeof a);
    std::memcpy(&l, line + s, sizeof l);
    const Floats8 product = l * w;
    a = a + product;
    std::memcpy(acc + s, &a, sizeof a);
  }
  for (; s < count; ++s) acc[s] += line[s] * weight;
}

// The most output rows whose windows hold one input row at once: how many float rows a walk
// keeps open. Windows move forward monotonically, so the open rows are always a run.
std::size_t most_open_rows(const FilterTaps& rows, std::size_t n) {
  std::size_t most = 1, lo = 0, hi = 0;
  const std::size_t out = rows.first.size();
  for (std::size_t i = 0; i < n; ++i) {
    while (hi < out && rows.first[hi] <= i) ++hi;
    while (lo < hi && std::size_t{rows.first[lo]} + rows.count[lo] <= i) ++lo;
    most = std::max(most, hi - lo);
  }
  return most;
}

// One size being made by the shared vertical walk: its row and column taps and a ring of the
// float rows still receiving input rows (row o lives in slot o % slots).
struct VerticalJob {
  DecodedImage* out;
  FilterTaps rows;
  FilterTaps cols;
  std::size_t slots;
  std::vector<float> mid;    // slots x in.width x channels
  std::size_t opened = 0;    // output rows zeroed and receiving so far
  std::size_t finished = 0;  // output rows passed horizontally so far
};

// std::round of a value in [0, 65535] without the library call: the whole part by truncation and
// the fraction v - whole, which is exact, compared with one half (halves go away from zero).
inline std::uint32_t round_half_up(float v) {
  const auto whole = static_cast<std::uint32_t>(v);
  return whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u);
}

// Horizontal pass of one finished float row: the input's columns to the job's width, clamped
// and rounded to the sample type.
template <class T, std::size_t n>
void horizontal_row(const float* line, const VerticalJob& job, std::size_t y) {
  DecodedImage& out = *job.out;
  const FilterTaps& cols = job.cols;
  const float top = sizeof(T) == 1 ? 255.0f : 65535.0f;
  T* dst = samples_of<T>(out) + y * out.width * n;
  float acc[4];
  for (std::size_t o = 0; o < out.width; ++o) {
    const float* weights = cols.weights.data() + cols.offset[o];
    for (std::size_t c = 0; c < n; ++c) acc[c] = 0.0f;
    for (std::uint32_t k = 0; k < cols.count[o]; ++k) {
      const float* px = line + (std::size_t{cols.first[o]} + k) * n;
      const float weight = weights[k];
      for (std::size_t c = 0; c < n; ++c) acc[c] += px[c] * weight;
    }
    T* target = dst + o * n;
    for (std::size_t c = 0; c < n; ++c) target[c] = static_cast<T>(round_half_up(std::clamp(acc[c], 0.0f, top)));
  }
}

// Vertical passes of every output at once: each input row is converted to floats once and
// added into every output row whose window holds it; an output row is passed horizontally as
// soon as its window has ended. An output row still receives its input rows in increasing
// order, so each result is exactly that of a resize of its own.
template <class T>
void resize_triangle_typed(const DecodedImage& in, std::span<DecodedImage* const> outs, const CancelWatch& cancel) {
  constexpr std::size_t kRowsPerLook = 64;
  const std::size_t n = in.channels();
  const std::size_t row_len = std::size_t{in.width} * n;
  std::vector<VerticalJob> jobs;
  for (DecodedImage* out : outs) {
    VerticalJob job{out, triangle_taps(in.height, out->height), triangle_taps(in.width, out->width), 0, {}, 0, 0};
    job.slots = most_open_rows(job.rows, in.height);
    job.mid.resize(row_len * job.slots);
    jobs.push_back(std::move(job));
  }
  const T* src = samples_of<T>(in);
  std::vector<float> line(row_len);
  for (std::size_t i = 0; i < in.height; ++i) {
    if (i % kRowsPerLook == 0 && cancel.raised()) return;
    bool converted = false;
    for (VerticalJob& job : jobs) {
      const FilterTaps& rows = job.rows;
      const std::size_t height = job.out->height;
      while (job.opened < height && rows.first[job.opened] <= i) {
        float* slot = job.mid.data() + (job.opened % job.slots) * row_len;
        std::fill(slot, slot + row_len, 0.0f);
        ++job.opened;
      }
      for (std::size_t o = job.finished; o < job.opened; ++o) {
        if (!converted) {
          const T* input = src + i * row_len;
          for (std::size_t s = 0; s < row_len; ++s) line[s] = static_cast<float>(input[s]);
          converted = true;
        }
        const float weight = rows.weights[rows.offset[o] + (i - rows.first[o])];
        add_weighted_row(job.mid.data() + (o % job.slots) * row_len, line.data(), weight, row_len);
      }
      // Rows whose window ends with input row i are complete.
      while (job.finished < job.opened && std::size_t{rows.first[job.finished]} + rows.count[job.finished] <= i + 1) {
        const float* finished = job.mid.data() + (job.finished % job.slots) * row_len;
        switch (n) {
          case 1: horizontal_row<T, 1>(finished, job, job.finished); break;
          case 2: horizontal_row<T, 2>(finished, job, job.finished); break;
          case 3: horizontal_row<T, 3>(finished, job, job.finished); break;
          default: horizontal_row<T, 4>(finished, job, job.finished); break;
        }
        ++job.finished;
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

std::size_t triangle_open_rows(std::uint32_t height, std::uint32_t out_height) {
  if (height == 0 || out_height == 0) return 0;
  return most_open_rows(triangle_taps(height, out_height), height);
}

std::vector<DecodedImage> resize_triangle_each(const DecodedImage& image, std::span<const ImageSize> sizes,
                                               const CancelWatch& cancel) {
  std::vector<DecodedImage> results;
  results.reserve(sizes.size());
  for (const ImageSize& size : sizes) {
    if (image.width == size.width && image.height == size.height) {
      results.push_back(image);
    } else {
      results.push_back(make_image(size.width, size.height, image.colour));
    }
  }
  std::vector<DecodedImage*> filtered;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const ImageSize& size = sizes[i];
    const bool copied = image.width == size.width && image.height == size.height;
    const bool blank = size.width == 0 || size.height == 0 || image.width == 0 || image.height == 0;
    if (!copied && !blank) filtered.push_back(&results[i]);
  }
  if (filtered.empty()) return results;
  if (image.is_16_bit()) {
    resize_triangle_typed<std::uint16_t>(image, filtered, cancel);
  } else {
    resize_triangle_typed<std::uint8_t>(image, filtered, cancel);
  }
  return results;
}

DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height,
                             const CancelWatch& cancel) {
  const ImageSize size{width, height};
  return std::move(resize_triangle_each(image, std::span(&size, 1), cancel).front());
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
