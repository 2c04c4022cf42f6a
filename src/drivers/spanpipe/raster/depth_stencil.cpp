/*
 * Tests quads against the depth tile cache, clears the mask bits of pixels that fail and updates
 * the packed texels on the way. The constructor works out where depth and stencil lie in a texel,
 * and choose_path picks the function that run() calls for each quad. The general one loads a
 * texel, lets test_pixel judge and edit it, and stores it back. The path depends on the bound
 * state and on whether queries are running, so a stage must be made anew when either changes.
 */
#include "drivers/spanpipe/raster/depth_stencil.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "drivers/spanpipe/compare.h"
#include "drivers/spanpipe/context.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

uint8_t apply_stencil_operation(pipe_stencil_op operation, uint8_t stored, uint8_t reference) {
  switch (operation) {
    case PIPE_STENCIL_OP_KEEP: return stored;
    case PIPE_STENCIL_OP_ZERO: return 0;
    case PIPE_STENCIL_OP_REPLACE: return reference;
    // Saturates: 255 stays 255, while the wrapping form below is cut to eight bits and turns 255
    // into 0.
    case PIPE_STENCIL_OP_INCR: return stored + (stored < UINT8_MAX);
    case PIPE_STENCIL_OP_DECR: return stored - (stored > 0);
    case PIPE_STENCIL_OP_INCR_WRAP: return stored + 1;
    case PIPE_STENCIL_OP_DECR_WRAP: return stored - 1;
    case PIPE_STENCIL_OP_INVERT: return ~stored;
  }
  return stored;
}

// Rounded as a clear value is, so that a fragment at the cleared depth equals it.
uint32_t to_unorm_depth(double depth, uint64_t max) {
  // A depth that is not a number fails `depth > 0` and becomes 0. With a maximum of 65535, a depth
  // of 0.5 gives 32767.5, which rounds to 32768 in the default rounding mode.
  return std::llrint((depth > 0 ? std::min(depth, 1.0) : 0) * max);
}

// Of the pixel in a tile of packed depth and stencil texels.
std::byte* texel_address(std::byte* tile, const quad& quad, unsigned pixel, unsigned texel_size) {
  constexpr unsigned tile_size = spanpipe_tile_cache::tile_size;
  return tile + (quad.pixel_y(pixel) % tile_size * tile_size + quad.pixel_x(pixel) % tile_size) * texel_size;
}

}  // namespace

depth_stencil_stage::depth_stencil_stage(spanpipe_context& context, fragment_test_inputs inputs)
    : context_(context), state_(*context.depth_stencil), shader_gives_reference_(inputs.shader_gives_reference) {
  const format_description& format = pixel_format_description(context.framebuffer->zsbuf->format);
  const auto field_of = [&](unsigned aspect) {
    // Swizzle entry 0 names the depth channel and entry 1 the stencil channel. The maximum doubles
    // as the field's mask, 255 for 8 bits; it is computed in 64 bits because a 32-bit channel
    // needs a shift by 32.
    const format_channel& channel = format.channel[format.swizzle[aspect]];
    return field{channel.shift, (uint64_t{1} << channel.size) - 1};
  };
  // An aspect the format lacks keeps a maximum of 0, which test_pixel takes to mean that its test
  // is skipped.
  if (format.has_depth()) depth_ = field_of(0);
  if (format.has_stencil()) stencil_ = field_of(1);
  texel_size_ = format.block_bytes();
  is_float_ = format_is_float(format.format);
  choose_path(inputs.interpolated_depth);
}

// The 16-bit paths need none of the per-pixel work that only some states want: no stencil, bounds, alpha, counting
// or depth from the shader.
void depth_stencil_stage::choose_path(bool interpolated_depth) {
  const bool nothing_else = context_.queries.running_count == 0 && context_.rasterizer->depth_clip_near &&
                            !state_.stencil[0].enabled && !state_.depth_bounds_test;
  if (!state_.alpha_enabled && !state_.depth_enabled) {
    if (nothing_else) {
      path_ = depth_stencil_path::untested;
      run_ = &depth_stencil_stage::run_untested;
    }
    // With other work pending the path stays general, whose own first check returns early if no
    // test is enabled.
    return;
  }
  static constexpr auto z16_runners = []<size_t... Func>(std::index_sequence<Func...>) {
    return std::array<runner, sizeof...(Func)>{&depth_stencil_stage::run_z16<pipe_compare_func(Func)>...};
  }(std::make_index_sequence<PIPE_FUNC_ALWAYS + 1>());
  // Depth testing is certainly on here, since alpha is off and the case of both off has returned.
  // The write mask is required because run_z16 stores depth whenever the comparison passes.
  if (nothing_else && !state_.alpha_enabled && interpolated_depth && state_.depth_writemask &&
      context_.framebuffer->zsbuf->format == PIPE_FORMAT_Z16_UNORM && state_.depth_func != PIPE_FUNC_NEVER &&
      state_.depth_func < z16_runners.size()) {
    path_ = depth_stencil_path::z16;
    run_ = z16_runners[state_.depth_func];
  }
}

// Gives depth in the form the texel holds, so a floating-point depth travels as its bit pattern in
// the same 32 bits.
uint32_t depth_stencil_stage::to_stored_depth(double depth) const {
  return is_float_ ? std::bit_cast<uint32_t>(float(depth)) : to_unorm_depth(depth, depth_.max);
}

bool depth_stencil_stage::depth_passes(pipe_compare_func func, uint32_t incoming, uint32_t stored) const {
  // Bit patterns of floats do not sort as integers: -1.0 is 0xBF800000, above 0x3F800000 for 1.0.
  // They are turned back before comparing.
  return is_float_ ? passes(func, std::bit_cast<float>(incoming), std::bit_cast<float>(stored))
                   : passes(func, incoming, stored);
}

float depth_stencil_stage::fragment_depth(const quad& quad, unsigned pixel) const {
  const pipe_rasterizer_state& rasterizer = *context_.rasterizer;
  if (rasterizer.depth_clip_near && !rasterizer.depth_clamp) return std::clamp(quad.depth.f[pixel], 0.0f, 1.0f);
  const pipe_viewport_state& viewport = context_.viewports[quad.primitive.viewport];
  // The depth range follows from the viewport transform: translate 0.5 and scale 0.5 give 0 to 1,
  // or translate 0 and scale 1 with clip_halfz. A negative scale puts near above far, and
  // std::clamp needs its bounds in order, hence the min and max.
  const float near = viewport.translate[2] - (rasterizer.clip_halfz ? 0 : viewport.scale[2]),
              far = viewport.translate[2] + viewport.scale[2];
  return std::clamp(quad.depth.f[pixel], std::min(near, far), std::max(near, far));
}

// Edits the caller's copy of the texel; the caller must store it even when the pixel fails, since
// a failing stencil or depth test can still change the stencil value.
bool depth_stencil_stage::test_pixel(const quad& quad, unsigned pixel, uint64_t& texel) const {
  const uint32_t stored_depth = depth_.of(texel);
  // Bounds are compared with the depth already stored, not the fragment's: bounds of 0.25 to 0.75
  // reject a stored 0.8. Returning here leaves the stencil value unchanged.
  if (state_.depth_bounds_test && depth_.max &&
      (depth_passes(PIPE_FUNC_GREATER, to_stored_depth(state_.depth_bounds_min), stored_depth) ||
       depth_passes(PIPE_FUNC_LESS, to_stored_depth(state_.depth_bounds_max), stored_depth)))
    return false;

  const bool tests_depth = state_.depth_enabled && depth_.max;
  const uint32_t incoming = tests_depth ? to_stored_depth(fragment_depth(quad, pixel)) : 0;
  // Until the stencil test is merged in, this holds the depth result alone, which chooses between
  // zpass_op and zfail_op.
  bool survives = !tests_depth || depth_passes(state_.depth_func, incoming, stored_depth);

  if (state_.stencil[0].enabled && stencil_.max) {
    // Back faces use the second state and reference only when that state is enabled; otherwise the
    // first serves both sides.
    const bool is_back = quad.primitive.is_back_facing && state_.stencil[1].enabled;
    const pipe_stencil_state& face = state_.stencil[is_back];
    const uint8_t reference = shader_gives_reference_ ? quad.stencil.u[pixel] : context_.stencil_ref.ref_value[is_back];
    const uint8_t stored = stencil_.of(texel);
    const bool stencil_passes = passes(face.func, reference & face.valuemask, stored & face.valuemask);
    const uint8_t result = apply_stencil_operation(!stencil_passes ? face.fail_op
                                                   : survives      ? face.zpass_op
                                                                   : face.zfail_op,
                                                   stored, reference);
    // Only bits in the write mask change: stored 0xAB, result 0x34 and mask 0x0F leave 0xA4.
    stencil_.set(texel, (stored & ~face.writemask) | (result & face.writemask));
    survives &= stencil_passes;
  }
  // Comes after the stencil result is merged, so a pixel that fails stencil leaves depth as it
  // was.
  if (survives && tests_depth && state_.depth_writemask) depth_.set(texel, incoming);
  return survives;
}

void depth_stencil_stage::run_general(quad& quad) const {
  if (!state_.depth_enabled && !state_.stencil[0].enabled && !state_.depth_bounds_test) return;
  std::byte* tile = context_.depth_tiles.get(quad.x, quad.y, quad.primitive.layer).packed;
  for (unsigned pixel = 0; pixel < TGSI_QUAD_SIZE; ++pixel) {
    if (!(quad.mask & 1u << pixel)) continue;
    // Packed texels fill at most half of a tile, so a whole word can be read and written back at any of them.
    std::byte* address = texel_address(tile, quad, pixel, texel_size_);
    // The word may cover neighbouring texels, which go back unchanged because the fields edit only
    // their own bits. Pixels are finished one by one, so a later load sees the earlier store.
    auto texel = load_unaligned<uint64_t>(address);
    if (!test_pixel(quad, pixel, texel)) quad.mask &= ~(1u << pixel);
    store_unaligned(address, texel);
  }
}

// The general path's depth test, with the comparison known and the texel all depth.
template <pipe_compare_func Func>
void depth_stencil_stage::run_z16(quad& quad) const {
  std::byte* tile = context_.depth_tiles.get(quad.x, quad.y, quad.primitive.layer).packed;
  for (unsigned pixel = 0; pixel < TGSI_QUAD_SIZE; ++pixel) {
    if (!(quad.mask & 1u << pixel)) continue;
    std::byte* address = texel_address(tile, quad, pixel, sizeof(uint16_t));
    // Uses the same conversion as the general path, so both round a depth to the same 16-bit value
    // and agree on EQUAL.
    const auto incoming = uint16_t(to_unorm_depth(fragment_depth(quad, pixel), UINT16_MAX));
    if (passes(Func, incoming, load_unaligned<uint16_t>(address)))
      store_unaligned(address, incoming);
    else
      quad.mask &= ~(1u << pixel);
  }
}

}  // namespace brelind
