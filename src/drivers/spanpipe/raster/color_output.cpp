/*
 * Carries a quad's shader colours into a colour buffer's tile cache. The constructor reads the
 * bound state, settles which of clamping, blending and logic operation apply, and selects one
 * instantiation of write_as, which then runs for each quad. Every covered pixel is brought into
 * range, combined with what the tile holds if the state asks for it, and stored. Since the blend
 * state and format are copied at construction, an object must be made anew when the state changes.
 */
#include "drivers/spanpipe/raster/color_output.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "drivers/spanpipe/context.h"
#include "drivers/spanpipe/lanes.h"
#include "util/format/queries.h"
#include "util/format/rect.h"

namespace brelind {
namespace {

struct blend_inputs {
  float4 source, second_source, destination, constant;
  std::optional<float> lowest;  // of a normalised format, whose factors are clamped as its values are

  float4 factor(pipe_blendfactor name) const {
    // The complement is taken per channel of the plain factor: a source alpha of 0.25 makes
    // INV_SRC_ALPHA 1 - 0.25 = 0.75. Clamping is left to equation().
    if (name & PIPE_BLENDFACTOR_INVERT_BIT) return 1 - factor(pipe_blendfactor(name & ~PIPE_BLENDFACTOR_INVERT_BIT));
    switch (name) {
      case PIPE_BLENDFACTOR_ONE: return 1;
      case PIPE_BLENDFACTOR_SRC_COLOR: return source;
      case PIPE_BLENDFACTOR_SRC_ALPHA: return source.a;
      case PIPE_BLENDFACTOR_DST_COLOR: return destination;
      case PIPE_BLENDFACTOR_DST_ALPHA: return destination.a;
      case PIPE_BLENDFACTOR_CONST_COLOR: return constant;
      case PIPE_BLENDFACTOR_CONST_ALPHA: return constant.a;
      case PIPE_BLENDFACTOR_SRC1_COLOR: return second_source;
      case PIPE_BLENDFACTOR_SRC1_ALPHA: return second_source.a;
      case PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE: {
        // Colour is scaled by whatever alpha the destination still has room for: source alpha 0.75
        // over destination alpha 0.5 gives 0.5. The alpha channel's own factor is 1.
        const float room = std::min(source.a, 1 - destination.a);
        return {room, room, room, 1};
      }
      default: return 0;
    }
  }

  float4 equation(pipe_blend_func func, pipe_blendfactor source_factor, pipe_blendfactor destination_factor) const {
    // OpenGL 4.6, section 17.3.6.1: a complement may leave the range where the values lie.
    const auto clamped = [&](pipe_blendfactor name) { return lowest ? clamp(factor(name), *lowest, 1) : factor(name); };
    // In a signed normalised format a source of -1 has the complement 1 - -1 = 2, which is cut to
    // 1 before it multiplies. Other formats without a `lowest` use the 2.
    const float4 source_term = source * clamped(source_factor),
                 destination_term = destination * clamped(destination_factor);
    switch (func) {
      case PIPE_BLEND_ADD: return source_term + destination_term;
      case PIPE_BLEND_SUBTRACT: return source_term - destination_term;
      case PIPE_BLEND_REVERSE_SUBTRACT: return destination_term - source_term;
      // Minimum and maximum compare the unweighted colours; the factors play no part.
      case PIPE_BLEND_MIN: return __builtin_elementwise_min(source, destination);
      case PIPE_BLEND_MAX: return __builtin_elementwise_max(source, destination);
    }
    return source;
  }
};

// The blends that have paths of their own, with the one function PIPE_BLEND_ADD.
struct fast_blend {
  color_path path;
  pipe_blendfactor source, destination;
};

// path_for searches these rows for a match with the bound state, and write_as reads the same row
// back at compile time, so the choice and the arithmetic cannot disagree.
constexpr fast_blend fast_blends[] = {
    {color_path::additive, PIPE_BLENDFACTOR_ONE, PIPE_BLENDFACTOR_ONE},
    {color_path::source_alpha, PIPE_BLENDFACTOR_SRC_ALPHA, PIPE_BLENDFACTOR_INV_SRC_ALPHA},
};

constexpr fast_blend fast_blend_of(color_path path) {
  for (const fast_blend& blend : fast_blends)
    if (blend.path == path) return blend;
  // The empty row's path is `general`, which is how the static assertion in write_as notices a
  // path that has no row.
  return {};
}

// The operation's value is its truth table.
std::byte apply_logic_operation(pipe_logicop operation, std::byte source, std::byte destination) {
  // A row's index is the source bit times two plus the destination bit. Operation 6, binary 0110,
  // takes rows 1 and 2: source 1100 and destination 1010 give 0010 | 0100 = 0110, an exclusive or.
  const std::byte rows[] = {~source & ~destination, ~source & destination, source & ~destination, source & destination};
  std::byte result{};
  for (unsigned row = 0; row < std::size(rows); ++row)
    if (operation & 1u << row) result |= rows[row];
  return result;
}

}  // namespace

color_output::color_output(spanpipe_context& context, unsigned buffer, unsigned source)
    : tiles_(&context.color_tiles[buffer]),
      source_(source),
      format_(context.framebuffer->cbufs[buffer]->format),
      state_(context.blend->rt[context.blend->independent_blend_enable ? buffer : 0]),
      clamps_source_(context.rasterizer->clamp_fragment_color && !format_is_pure_integer(format_)) {
  // Floating-point and sRGB formats take no logic operation. Blending is still switched off for
  // them below, so their source is written as it is.
  if (context.blend->logicop_enable && !format_is_float(format_) && !format_is_srgb(format_))
    logic_operation_ = context.blend->logicop_func;
  // Edits this object's copy, not the bound blend state. It must come before path_for, which reads
  // the flag.
  if (context.blend->logicop_enable || format_is_pure_integer(format_)) state_.blend_enable = false;
  if (format_is_unorm(format_) || format_is_snorm(format_)) lowest_ = format_is_snorm(format_) ? -1 : 0;
  // in_range depends on `lowest_`, so the constant colour can only be clamped once that is set.
  constant_ = in_range(std::bit_cast<float4>(context.blend_color));
  // One writer per path, indexed by the enumerator's value. The size comes from `source_alpha`,
  // which therefore has to remain the last enumerator.
  static constexpr auto writers = []<size_t... Path>(std::index_sequence<Path...>) {
    return std::array<writer, sizeof...(Path)>{&color_output::write_as<color_path(Path)>...};
  }(std::make_index_sequence<size_t(color_path::source_alpha) + 1>());
  path_ = path_for(context, buffer);
  write_ = writers[size_t(path_)];
}

// The fast paths overwrite the whole stored colour, so a partial write mask rules them out. A
// blend matches a row only if colour and alpha use the same factors and both add; whatever matches
// nothing falls back to `general`.
color_path color_output::path_for(const spanpipe_context& context, unsigned buffer) const {
  if (buffer != 0 || context.framebuffer->nr_cbufs != 1 || context.blend->logicop_enable ||
      state_.colormask != PIPE_MASK_RGBA)
    return color_path::general;
  if (!state_.blend_enable) return color_path::plain;
  if (state_.rgb_func == PIPE_BLEND_ADD && state_.alpha_func == PIPE_BLEND_ADD &&
      state_.rgb_src_factor == state_.alpha_src_factor && state_.rgb_dst_factor == state_.alpha_dst_factor)
    for (const fast_blend& blend : fast_blends)
      if (state_.rgb_src_factor == blend.source && state_.rgb_dst_factor == blend.destination) return blend.path;
  return color_path::general;
}

// Integer formats have no `lowest_` and must pass through untouched, because their words are bits
// and not numbers to be clamped.
float4 color_output::in_range(float4 color) const { return lowest_ ? clamp(color, *lowest_, 1) : color; }

float4 color_output::from_shader(const quad& quad, unsigned output, unsigned pixel) const {
  const float4 color = lane_of(quad.colors[output], pixel);
  // The rasterizer's clamp is the tighter one for signed formats: -0.5 becomes 0 here, where
  // in_range would keep it.
  return clamps_source_ ? clamp(color, 0, 1) : in_range(color);
}

float4 color_output::blend(float4 source, float4 second_source, float4 destination) const {
  const blend_inputs inputs = {source, second_source, destination, constant_, lowest_};
  float4 result = inputs.equation(state_.rgb_func, state_.rgb_src_factor, state_.rgb_dst_factor);
  // The equation is evaluated a second time for alpha and only that channel is kept. The final
  // clamp is needed because a sum can leave the range, as 0.75 + 0.5 does.
  result.a = inputs.equation(state_.alpha_func, state_.alpha_src_factor, state_.alpha_dst_factor).a;
  return in_range(result);
}

// A tile keeps more bits and channels than its format has, and blending must not see them.
float4 color_output::as_stored(float4 color) const {
  // Packing and unpacking gives the value that memory would hold: 0.25 in an 8-bit normalised
  // channel becomes 64, and reads back as 64 / 255, about 0.251.
  format_unpack_rgba(format_, &color, util_pack_color(format_, std::bit_cast<color_union>(color)).bytes, 1);
  return color;
}

float4 color_output::combine_bits(float4 source, float4 destination) const {
  packed_texel texel = util_pack_color(format_, std::bit_cast<color_union>(source));
  const packed_texel stored = util_pack_color(format_, std::bit_cast<color_union>(destination));
  // Logic operations treat each bit by itself, so working byte by byte is right even where a
  // channel crosses a byte boundary.
  for (unsigned i = 0; i < format_block_bytes(format_); ++i)
    texel.bytes[i] = apply_logic_operation(*logic_operation_, texel.bytes[i], stored.bytes[i]);
  format_unpack_rgba(format_, &source, texel.bytes, 1);
  return source;
}

// The fast paths are the general one with the state's tests known; they share its arithmetic, and so its results.
template <color_path Path>
void color_output::write_as(const quad& quad) const {
  constexpr unsigned tile_size = spanpipe_tile_cache::tile_size;
  // One lookup serves all four pixels, which relies on a quad never straddling two tiles.
  spanpipe_tile_cache::tile& tile = tiles_->get(quad.x, quad.y, quad.primitive.layer);
  for (unsigned pixel = 0; pixel < TGSI_QUAD_SIZE; ++pixel) {
    if (!(quad.mask & 1u << pixel)) continue;
    float4& stored = tile.color[quad.pixel_y(pixel) % tile_size][quad.pixel_x(pixel) % tile_size];
    float4 color = from_shader(quad, source_, pixel);
    if constexpr (Path == color_path::general) {
      // At most one of these two steps runs, as the constructor disables blending whenever logic
      // operations are enabled. The second source is always the shader's output 1.
      if (logic_operation_) color = combine_bits(color, stored);
      if (state_.blend_enable) color = blend(color, from_shader(quad, 1, pixel), as_stored(stored));
      for (unsigned channel = 0; channel < TGSI_NUM_CHANNELS; ++channel)
        if (state_.colormask & PIPE_MASK_R << channel) stored[channel] = color[channel];
    } else {
      if constexpr (Path != color_path::plain) {
        // Colour and alpha share the equation, so one evaluation gives all four channels.
        constexpr fast_blend factors = fast_blend_of(Path);
        static_assert(factors.path == Path, "a blending path without a row in fast_blends");
        // No row of fast_blends uses a second source, so it is left empty; a row that did would
        // need it filled in here.
        const blend_inputs inputs = {color, {}, as_stored(stored), constant_, lowest_};
        color = in_range(inputs.equation(PIPE_BLEND_ADD, factors.source, factors.destination));
      }
      stored = color;
    }
  }
}

}  // namespace brelind
