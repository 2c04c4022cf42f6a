#include "gl/main/textures/box_filter.h"

#include <algorithm>

#include "util/format/access.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

// The ways of taking texels apart: into `channels` values of type `value`, which are added up as `sum`.

struct unorm8_texels {
  using value = uint8_t;
  using sum = uint16_t;
  static constexpr unsigned channels = 4;
  static void unpack(pipe_format format, value* dst, const void* src, unsigned count) {
    format_unpack_rect_rgba_8unorm(format, dst, 0, src, 0, count, 1);
  }
  static void pack(pipe_format format, void* dst, const value* src, unsigned count) {
    pixel_format_pack_description(format).pack_rgba_8unorm(dst, 0, src, 0, count, 1);
  }
};

template <class Value, class Sum>
struct rgba_texels {
  using value = Value;
  using sum = Sum;
  static constexpr unsigned channels = 4;
  static constexpr auto unpack = format_unpack_rgba;
  static constexpr auto pack = format_pack_rgba;
};

struct depth_texels {
  using value = float;
  using sum = float;
  static constexpr unsigned channels = 1;
  static constexpr auto unpack = format_unpack_z_float;
  static constexpr auto pack = format_pack_z_float;
};

// `step` is the number of source texels in a row for each result, and the rows come in `sources` groups of equal
// size, one for each source slice. Each group is averaged first and the groups' means then, in the value type's own
// arithmetic: 8-bit channels truncate at each division, so that 1 and 2 give 1.
template <class Texels>
void filter_row(pipe_format format, std::span<const uint8_t* const> rows, unsigned sources, unsigned step, uint8_t* dst,
                unsigned width) {
  constexpr unsigned chunk = 32, channels = Texels::channels;
  using sum = typename Texels::sum;
  const size_t texel_bytes = format_block_bytes(format);
  const size_t rows_per_source = rows.size() / sources;
  const sum taps = sum(rows_per_source * step);

  for (unsigned x = 0; x < width; x += chunk) {
    const unsigned count = std::min(chunk, width - x);
    typename Texels::value values[2 * chunk * channels];
    sum means[chunk * channels] = {};
    for (unsigned source = 0; source < sources; ++source) {
      sum sums[chunk * channels] = {};
      for (const uint8_t* row : rows.subspan(source * rows_per_source, rows_per_source)) {
        Texels::unpack(format, values, row + x * step * texel_bytes, count * step);
        for (unsigned tap = 0; tap < step; ++tap)
          for (unsigned i = 0; i < count; ++i)
            for (unsigned c = 0; c < channels; ++c) sums[i * channels + c] += values[(i * step + tap) * channels + c];
      }
      for (unsigned i = 0; i < count * channels; ++i) means[i] += sums[i] / taps;
    }
    for (unsigned i = 0; i < count * channels; ++i) values[i] = means[i] / sum(sources);
    Texels::pack(format, dst + x * texel_bytes, values, count);
  }
}

auto row_filter_for(pipe_format format) {
  if (format_has_depth(format)) return filter_row<depth_texels>;
  if (format_is_pure_uint(format)) return filter_row<rgba_texels<uint32_t, uint64_t>>;
  if (format_is_pure_sint(format)) return filter_row<rgba_texels<int32_t, int64_t>>;
  if (!format_is_srgb(format) && format_fits_8unorm(pixel_format_description(format))) return filter_row<unorm8_texels>;
  return filter_row<rgba_texels<float, float>>;
}

}  // namespace

void box_filter_slice(pipe_format format, std::span<const const_pixel_rows> sources, unsigned width, unsigned height,
                      pixel_rows dst) {
  const auto filter = row_filter_for(format);
  const unsigned x_step = std::min(width, 2u), y_step = std::min(height, 2u);
  for (unsigned y = 0; y < height / y_step; ++y) {
    const uint8_t* rows[4];
    size_t count = 0;
    for (const const_pixel_rows& source : sources)
      for (unsigned i = 0; i < y_step; ++i) rows[count++] = source.row(y * y_step + i);
    filter(format, {rows, count}, unsigned(sources.size()), x_step, dst.row(y), width / x_step);
  }
}

}  // namespace brelind
