#include "drivers/lanepipe/linear/sampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "pipe/interface/resource.h"
#include "util/numeric/bits.h"

namespace brelind {
namespace {

constexpr unsigned fraction_bits = 16;                                                // of 16.16 fixed point
constexpr int32_t one = 1 << fraction_bits, half = one / 2, fraction_mask = one - 1;  // a texel
constexpr unsigned weight_shift = 8, rounding = 1 << (weight_shift - 1);
// Coordinates further out than this are not stepped, and steps that carry a coordinate further than
// `row_reach_limit` across a tile are not taken, so that nothing overflows 32 bits.
constexpr float coordinate_limit = 1 << 29;
constexpr int64_t row_reach_limit = int64_t{1} << 30;
// How near to a texel's edge nearest sampling may come: well beyond what the fixed-point steps and the general code's
// floats may differ by.
constexpr int64_t edge_margin = one / 256;
// How near to a texel's centre a pixel centre must lie, and how near to one texel a step, for bilinear filtering at a
// scale of one to take the texel as it is.
constexpr int32_t centre_margin = one / 128, unit_step_margin = 8;

// What a texel needs to become a pixel of the colour buffer.
enum class channel_op { none, opaque, swap, swap_opaque };
enum class fetch_kind { copy, stepped, nearest, clamped_nearest, cached_bilinear, bilinear, clamped_bilinear };
constexpr unsigned kind_count = unsigned(fetch_kind::clamped_bilinear) + 1,
                   op_count = unsigned(channel_op::swap_opaque) + 1;

template <channel_op Op>
uint32_t apply(uint32_t texel) {
  // Red and blue trade the lowest byte and the third.
  constexpr uint32_t alpha = 0xff000000, green = 0x0000ff00, low_byte = 0xff;
  constexpr unsigned third_byte_shift = 16;
  if constexpr (Op == channel_op::swap || Op == channel_op::swap_opaque)
    texel = (texel & (alpha | green)) | (texel & low_byte) << third_byte_shift | (texel >> third_byte_shift & low_byte);
  if constexpr (Op == channel_op::opaque || Op == channel_op::swap_opaque) texel |= alpha;
  return texel;
}

uint32_t texel(const lp_linear_sampler& sampler, int32_t x, int32_t y) {
  uint32_t value;
  std::memcpy(&value, sampler.texels + size_t(y) * sampler.stride + size_t(x) * sizeof value, sizeof value);
  return value;
}

bool is_aligned(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer) % LP_LINEAR_ROW_ALIGNMENT == 0; }

int32_t clamp_to(int32_t value, uint32_t size) { return std::clamp<int32_t>(value, 0, int32_t(size) - 1); }

// The processor's prefetchers do not follow runs of memory as short as a tile's rows, so a copy asks for the source
// rows this many rows ahead of the one that it reads.
constexpr int32_t prefetch_distance = 8;

// Asks for the texels from column x0 on of the source row that the row `ahead` rows after the next one reads.
void prefetch_row(const lp_linear_sampler& sampler, int32_t ahead, int32_t x0, int32_t width) {
  const int32_t row = clamp_to((sampler.t + ahead * sampler.dtdy) >> fraction_bits, sampler.texture_height);
  const uintptr_t start = reinterpret_cast<uintptr_t>(sampler.texels) + uintptr_t(row) * sampler.stride +
                          uintptr_t(std::max(x0, 0)) * sizeof(uint32_t);
  for (uintptr_t line = start & -uintptr_t{PIPE_CACHE_LINE_SIZE}; line < start + width * sizeof(uint32_t);
       line += PIPE_CACHE_LINE_SIZE)
    __builtin_prefetch(reinterpret_cast<const void*>(line));
}

// The weight of the second texel, from 0 to 256, rounded as the general code's filter rounds it.
unsigned weight_of(int32_t coordinate) { return ((uint32_t(coordinate) & fraction_mask) + rounding) >> weight_shift; }

// Along x first, then along y, as the general code filters.
uint32_t bilinear(uint32_t top_left, uint32_t top_right, uint32_t bottom_left, uint32_t bottom_right, int32_t s,
                  int32_t t) {
  const unsigned across = weight_of(s);
  return lp_linear_blend(lp_linear_blend(top_left, top_right, across),
                         lp_linear_blend(bottom_left, bottom_right, across), weight_of(t));
}

// Source row r filtered along x, from the cache or into it. Out of the texture, rows and columns are clamped to the
// edge.
const uint32_t* cached_source_row(lp_linear_sampler& sampler, int32_t r) {
  if (sampler.clamps) r = clamp_to(r, sampler.texture_height);
  for (unsigned slot = 0; slot < 2; ++slot)
    if (sampler.cached_row[slot] == r) {
      sampler.next_slot = slot ^ 1;
      return sampler.cached[slot];
    }
  const int32_t x0 = sampler.s >> fraction_bits;
  const unsigned count = align_up(unsigned(sampler.width), LP_LINEAR_GROUP);
  uint32_t* const slot = sampler.cached[sampler.next_slot];
  if ((sampler.s & fraction_mask) == 0 && sampler.dsdx == one && !sampler.clamps) {
    const uint8_t* start = sampler.texels + size_t(r) * sampler.stride + size_t(x0) * sizeof(uint32_t);
    if (is_aligned(start)) return reinterpret_cast<const uint32_t*>(start);
    std::memcpy(slot, start, count * sizeof(uint32_t));
  } else {
    for (unsigned i = 0; i < count; ++i) {
      const int32_t s = sampler.s + int32_t(i) * sampler.dsdx, x = s >> fraction_bits;
      const int32_t left = sampler.clamps ? clamp_to(x, sampler.texture_width) : x;
      const int32_t right = sampler.clamps ? clamp_to(x + 1, sampler.texture_width) : x + 1;
      slot[i] = lp_linear_blend(texel(sampler, left, r), texel(sampler, right, r), weight_of(s));
    }
  }
  sampler.cached_row[sampler.next_slot] = r;
  sampler.next_slot ^= 1;
  return slot;
}

template <fetch_kind Kind, channel_op Op>
const uint8_t* fetch(lp_linear_elem* self) {
  lp_linear_sampler& sampler = *static_cast<lp_linear_sampler*>(self);
  uint32_t* const row = sampler.row;
  const int32_t width = sampler.width, rounded = int32_t(align_up(unsigned(width), LP_LINEAR_GROUP));
  const int32_t s = sampler.s, t = sampler.t;
  const auto next_row = [&] {
    sampler.s += sampler.dsdy;
    sampler.t += sampler.dtdy;
  };
  const auto as_bytes = [](const void* texels) { return static_cast<const uint8_t*>(texels); };

  if constexpr (Kind == fetch_kind::copy) {
    const int32_t x0 = s >> fraction_bits;
    const uint8_t* start = sampler.texels + size_t(t >> fraction_bits) * sampler.stride + size_t(x0) * sizeof(uint32_t);
    if (sampler.rows_left-- > prefetch_distance) prefetch_row(sampler, prefetch_distance, x0, width);
    next_row();
    // The span function reads whole groups, which must lie in the texture too.
    if (Op == channel_op::none && is_aligned(start) && uint32_t(x0 + rounded) <= sampler.texture_width) return start;
    for (int32_t i = 0; i < width; ++i) row[i] = apply<Op>(texel(sampler, x0 + i, t >> fraction_bits));
  } else if constexpr (Kind == fetch_kind::stepped) {
    for (int32_t i = 0; i < width; ++i)
      row[i] = apply<Op>(texel(sampler, (s + i * sampler.dsdx) >> fraction_bits, t >> fraction_bits));
    next_row();
  } else if constexpr (Kind == fetch_kind::nearest || Kind == fetch_kind::clamped_nearest) {
    for (int32_t i = 0; i < width; ++i) {
      int32_t x = (s + i * sampler.dsdx) >> fraction_bits, y = (t + i * sampler.dtdx) >> fraction_bits;
      if constexpr (Kind == fetch_kind::clamped_nearest) {
        x = clamp_to(x, sampler.texture_width);
        y = clamp_to(y, sampler.texture_height);
      }
      row[i] = apply<Op>(texel(sampler, x, y));
    }
    next_row();
  } else if constexpr (Kind == fetch_kind::cached_bilinear) {
    const int32_t r = t >> fraction_bits;
    const unsigned down = weight_of(t);
    next_row();
    const uint32_t* top = cached_source_row(sampler, r);
    if (down == 0 && Op == channel_op::none) return as_bytes(top);
    if (down == 0) {
      for (int32_t i = 0; i < rounded; ++i) row[i] = apply<Op>(top[i]);
    } else {
      const uint32_t* bottom = cached_source_row(sampler, r + 1);
      for (int32_t i = 0; i < rounded; ++i) row[i] = apply<Op>(lp_linear_blend(top[i], bottom[i], down));
    }
  } else {
    for (int32_t i = 0; i < rounded; ++i) {
      const int32_t si = s + i * sampler.dsdx, ti = t + i * sampler.dtdx;
      int32_t x0 = si >> fraction_bits, y0 = ti >> fraction_bits, x1 = x0 + 1, y1 = y0 + 1;
      if constexpr (Kind == fetch_kind::clamped_bilinear) {
        x0 = clamp_to(x0, sampler.texture_width), x1 = clamp_to(x1, sampler.texture_width);
        y0 = clamp_to(y0, sampler.texture_height), y1 = clamp_to(y1, sampler.texture_height);
      }
      row[i] = apply<Op>(bilinear(texel(sampler, x0, y0), texel(sampler, x1, y0), texel(sampler, x0, y1),
                                  texel(sampler, x1, y1), si, ti));
    }
    next_row();
  }
  return as_bytes(row);
}

template <size_t... Kinds, size_t... Ops>
constexpr auto make_fetch_table(std::index_sequence<Kinds...>, std::index_sequence<Ops...> ops) {
  const auto row = [&]<size_t Kind>(std::integral_constant<size_t, Kind>) {
    return std::array<lp_linear_elem::fetch_function, op_count>{fetch<fetch_kind(Kind), channel_op(Ops)>...};
  };
  return std::array{row(std::integral_constant<size_t, Kinds>{})...};
}

constexpr auto fetch_functions =
    make_fetch_table(std::make_index_sequence<kind_count>{}, std::make_index_sequence<op_count>{});

bool has_alpha(pipe_format format) {
  return format == PIPE_FORMAT_B8G8R8A8_UNORM || format == PIPE_FORMAT_R8G8B8A8_UNORM;
}

channel_op channel_op_for(pipe_format texture, bool red_first) {
  const bool swap = lp_linear_is_blue_first(texture) == red_first;
  return has_alpha(texture) ? (swap ? channel_op::swap : channel_op::none)
                            : (swap ? channel_op::swap_opaque : channel_op::opaque);
}

// trunc(value * one), or nothing if that is too far out to step.
std::optional<int32_t> to_fixed(float value) {
  const float scaled = value * float(one);
  if (!(std::abs(scaled) < coordinate_limit)) return std::nullopt;
  return int32_t(scaled);
}

// Whether pixel centres lie on texel centres at a scale of one along an axis-aligned rectangle, where bilinear
// filtering takes each texel as it is.
bool on_texel_centres(const lp_linear_sampler& sampler) {
  const auto near_centre = [](int32_t coordinate) {
    const int32_t fraction = coordinate & fraction_mask;
    return fraction >= half - centre_margin && fraction <= half + centre_margin;
  };
  const auto near_unit = [](int32_t step) { return step >= one - unit_step_margin && step <= one + unit_step_margin; };
  return sampler.axis_aligned && near_centre(sampler.s) && near_centre(sampler.t) && near_unit(sampler.dsdx) &&
         near_unit(sampler.dtdy);
}

// Whether every texel that pixels 0 to `last_column` of rows 0 to `last_row` sample lies in the texture; `reach` is
// how far beyond a coordinate the filter reads.
bool stays_inside(const lp_linear_sampler& sampler, int64_t last_column, int64_t last_row, int64_t reach) {
  int64_t min_s = INT64_MAX, max_s = INT64_MIN, min_t = INT64_MAX, max_t = INT64_MIN;
  for (const int64_t column : {int64_t{0}, last_column})
    for (const int64_t row : {int64_t{0}, last_row}) {
      const int64_t s = sampler.s + column * sampler.dsdx + row * sampler.dsdy;
      const int64_t t = sampler.t + column * sampler.dtdx + row * sampler.dtdy;
      min_s = std::min(min_s, s), max_s = std::max(max_s, s);
      min_t = std::min(min_t, t), max_t = std::max(max_t, t);
    }
  return min_s >= 0 && min_t >= 0 && max_s + reach < int64_t{sampler.texture_width} * one &&
         max_t + reach < int64_t{sampler.texture_height} * one;
}

// Whether no pixel centre of the columns and rows comes within edge_margin of a texel's edge.
bool stays_off_texel_edges(const lp_linear_sampler& sampler, int64_t columns, int64_t rows) {
  const auto is_clear = [](int64_t coordinate) {
    const int64_t fraction = coordinate & fraction_mask;
    return fraction >= edge_margin && fraction <= one - edge_margin;
  };
  // Along an axis-aligned rectangle s depends on the column alone, and t on the row.
  if (sampler.axis_aligned) {
    for (int64_t column = 0; column <= columns; ++column)
      if (!is_clear(sampler.s + column * sampler.dsdx)) return false;
    for (int64_t row = 0; row <= rows; ++row)
      if (!is_clear(sampler.t + row * sampler.dtdy)) return false;
    return true;
  }
  for (int64_t row = 0; row <= rows; ++row)
    for (int64_t column = 0; column <= columns; ++column)
      if (!is_clear(sampler.s + column * sampler.dsdx + row * sampler.dsdy) ||
          !is_clear(sampler.t + column * sampler.dtdx + row * sampler.dtdy))
        return false;
  return true;
}

}  // namespace

// Two bytes at a time, in the 16-bit halves of a word: what one half borrows from the other never reaches the bytes
// that are kept, since each result lies in 0 ... 255.
uint32_t lp_linear_blend(uint32_t a, uint32_t b, unsigned weight) {
  constexpr uint32_t halves = 0x00ff00ff, rounding_halves = halves / 0xff * rounding;
  const auto blend_halves = [&](uint32_t low, uint32_t high) {
    return (low + (((high - low) * weight + rounding_halves) >> weight_shift)) & halves;
  };
  return blend_halves(a & halves, b & halves) | blend_halves(a >> 8 & halves, b >> 8 & halves) << 8;
}

bool lp_linear_sampler_ok(const static_sampler_unit& unit) {
  const static_sampler_key& sampler = unit.sampler;
  const static_texture_key& texture = unit.texture;
  return lp_linear_is_byte_format(texture.format) && texture.target == PIPE_TEXTURE_2D &&
         texture.swizzle == identity_swizzle && sampler.min_img_filter == sampler.mag_img_filter &&
         (texture.level_zero_only || sampler.min_mip_filter == PIPE_TEX_MIPFILTER_NONE) && !sampler.compare_mode &&
         sampler.normalized_coords && sampler.aniso <= 1 &&
         sampler.reduction_mode == PIPE_TEX_REDUCTION_WEIGHTED_AVERAGE;
}

bool lp_linear_sampler::setup(const lp_linear_texture_op& op, const static_sampler_unit& unit,
                              const brelvm_jit_texture& texture, unsigned x, unsigned y, unsigned width,
                              unsigned height, const lp_vec4* a0, const lp_vec4* dadx, const lp_vec4* dady,
                              bool red_first, bool exact) {
  const unsigned level = texture.first_level;
  texture_width = std::max(1u, texture.width >> level);
  texture_height = std::max(1u, unsigned(texture.height) >> level);
  stride = texture.row_stride[level];
  texels = static_cast<const uint8_t*>(texture.base) + texture.mip_offsets[level];
  if (stride < texture_width * sizeof(uint32_t)) return false;  // nothing real is bound

  const unsigned attribute = op.input + LP_LINEAR_FIRST_INPUT_ATTRIBUTE;
  const float q = 1 / a0[LP_LINEAR_POSITION_ATTRIBUTE][LP_LINEAR_W_CHANNEL],
              scale[] = {float(texture_width) * q, float(texture_height) * q};
  int32_t start[2], across[2], down[2];
  for (unsigned axis = 0; axis < 2; ++axis) {
    const unsigned c = op.components[axis];
    const float step_x = dadx[attribute][c] * scale[axis], step_y = dady[attribute][c] * scale[axis];
    const float origin = float(x) * step_x + float(y) * step_y + a0[attribute][c] * scale[axis];
    const std::optional<int32_t> fixed_origin = to_fixed(origin), fixed_x = to_fixed(step_x),
                                 fixed_y = to_fixed(step_y);
    if (!fixed_origin || !fixed_x || !fixed_y) return false;
    start[axis] = *fixed_origin, across[axis] = *fixed_x, down[axis] = *fixed_y;
    if (std::abs(int64_t{across[axis]}) * LP_LINEAR_MAX_WIDTH + std::abs(int64_t{down[axis]}) * LP_LINEAR_MAX_WIDTH >=
        row_reach_limit)
      return false;
  }
  s = start[0], t = start[1];
  dsdx = across[0], dsdy = down[0], dtdx = across[1], dtdy = down[1];
  axis_aligned = dsdy == 0 && dtdx == 0;
  this->width = int32_t(width);

  const int32_t largest = std::max({std::abs(dsdx), std::abs(dsdy), std::abs(dtdx), std::abs(dtdy)});
  bool is_bilinear =
      (largest > one ? unit.sampler.min_img_filter : unit.sampler.mag_img_filter) == PIPE_TEX_FILTER_LINEAR;
  if (is_bilinear && on_texel_centres(*this)) is_bilinear = false;
  if (is_bilinear && exact) return false;
  if (is_bilinear) s -= half, t -= half;

  const int64_t last_column = is_bilinear ? align_up(width, LP_LINEAR_GROUP) - 1 : width - 1, last_row = height - 1;
  const bool in_bounds = stays_inside(*this, last_column, last_row, is_bilinear ? one : 0);
  if (!in_bounds &&
      (unit.sampler.wrap_s != PIPE_TEX_WRAP_CLAMP_TO_EDGE || unit.sampler.wrap_t != PIPE_TEX_WRAP_CLAMP_TO_EDGE))
    return false;

  // A pixel centre close to a texel edge could take the other texel than the general code takes.
  if (!is_bilinear && !stays_off_texel_edges(*this, last_column, last_row)) return false;

  clamps = !in_bounds;
  fetch_kind kind;
  if (is_bilinear) {
    // Axis-aligned rows clamp in the cache, which is cheaper than clamping each pixel.
    kind = axis_aligned ? fetch_kind::cached_bilinear : in_bounds ? fetch_kind::bilinear : fetch_kind::clamped_bilinear;
    cached_row[0] = cached_row[1] = -1;
    next_slot = 0;
  } else {
    kind = !in_bounds      ? fetch_kind::clamped_nearest
           : !axis_aligned ? fetch_kind::nearest
           : dsdx == one   ? fetch_kind::copy
                           : fetch_kind::stepped;
  }
  rows_left = int32_t(height);
  if (kind == fetch_kind::copy)
    for (int32_t ahead = 0; ahead < std::min(prefetch_distance, rows_left); ++ahead)
      prefetch_row(*this, ahead, s >> fraction_bits, this->width);
  fetch = fetch_functions[unsigned(kind)][unsigned(channel_op_for(unit.texture.format, red_first))];
  return true;
}

}  // namespace brelind
