/*
 * Applies the pixel-transfer state to values that are already unpacked: colours, colour indices,
 * stencil and depth. Colour and stencil indices share one shift-and-offset step, which comes
 * before any map lookup. The functions keep no state of their own and, apart from the
 * index-to-colour mapping and the single stencil value, change their span in place.
 */
#include "gl/pixels/transfer_operations.h"

#include <cmath>
#include <cstdlib>

#include "gl/records/context/errors.h"

namespace brelind {
namespace {

// A positive shift goes left, a negative one right. Widening before `abs` keeps the lowest int
// valid, and the remainder keeps the count below 32, where shifting a 32-bit value is defined: a
// shift of -34 moves right by 2.
uint32_t shift_and_offset(const pixel_state& pixel, uint32_t index) {
  const unsigned count = std::abs(int64_t{pixel.index_shift}) % 32;
  return (pixel.index_shift > 0 ? index << count : index >> count) + pixel.index_offset;
}

}  // namespace

// The calls to `apply` fix the order: scale and bias, map, clamp. Each operation goes over the
// whole span before the next starts.
void apply_pixel_transfer_rgba(const pixel_state& pixel, const pixel_map_state& maps, uint32_t transfer_ops,
                               std::span<vec4f> colors) {
  const auto apply = [&](transfer_op op, auto function) {
    if (transfer_ops & op)
      for (vec4f& color : colors)
        for (unsigned c = 0; c < 4; ++c) color[c] = function(color[c], c);
  };
  apply(TRANSFER_SCALE_BIAS, [&](float value, unsigned c) { return value * pixel.scale[c] + pixel.bias[c]; });
  apply(TRANSFER_MAP_COLOR, [&](float value, unsigned c) {
    const pixel_map& map = maps.color_to_color[c];
    // Clamping first keeps the subscript inside the table. With 256 entries, 0.25 gives 63.75 and
    // so entry 64.
    return map.entries[std::lrint(clamp_unit(value) * (map.size - 1))];
  });
  apply(TRANSFER_CLAMP, [](float value, unsigned) { return clamp_unit(value); });
}

// `colors` must have room for as many elements as there are indices.
void map_ci_to_rgba(const pixel_map_state& maps, std::span<const uint32_t> indices, vec4f* colors) {
  for (size_t i = 0; i < indices.size(); ++i)
    for (unsigned c = 0; c < 4; ++c) colors[i][c] = maps.index_to_color[c].at_index(indices[i]);
}

void shift_and_offset_ci(const pixel_state& pixel, std::span<uint32_t> indices) {
  if (pixel.index_shift || pixel.index_offset)
    for (uint32_t& index : indices) index = shift_and_offset(pixel, index);
}

// The map entry is cut to an integer and only its low eight bits are kept, so 300.7 becomes 300
// and then 44.
uint8_t transfer_stencil_index(const pixel_state& pixel, const pixel_map_state& maps, uint32_t index) {
  index = shift_and_offset(pixel, index);
  return pixel.map_stencil ? truncate_to<int32_t>(maps.stencil_to_stencil.at_index(index)) : index;
}

void apply_stencil_transfer(const pixel_state& pixel, const pixel_map_state& maps, std::span<uint8_t> stencil) {
  for (uint8_t& value : stencil) value = transfer_stencil_index(pixel, maps, value);
}

// The clamp applies even with a scale of one and no bias, and the depth unpackers count on that.
void scale_bias_depth_float(const pixel_state& pixel, std::span<float> depth) {
  for (float& value : depth) value = clamp_unit(value * pixel.depth_scale + pixel.depth_bias);
}

void scale_bias_depth_uint(const pixel_state& pixel, std::span<uint32_t> depth) {
  // The bias is a fraction of the full range, so 0.5 adds 2147483647.5. Doubles hold each 32-bit
  // value exactly, which floats do not; results outside the range stop at its ends.
  const double scale = pixel.depth_scale, bias = pixel.depth_bias * double(std::numeric_limits<uint32_t>::max());
  for (uint32_t& value : depth) value = truncate_to<uint32_t>(value * scale + bias);
}

// The fixed "%s" keeps a percent sign in `what` from being read as a format.
void record_scratch_failure(gl_context& ctx, const char* what) { gl_record_error(ctx, GL_OUT_OF_MEMORY, "%s", what); }

}  // namespace brelind
