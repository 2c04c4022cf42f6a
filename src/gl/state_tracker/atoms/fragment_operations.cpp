// The atoms of what happens to a fragment after its shader: coverage, the tests and blending.
#include <algorithm>
#include <cmath>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"

namespace brelind {
namespace {

// Relies on the eight GL comparisons being consecutive from GL_NEVER and on the driver's enum
// having the same order: GL_LEQUAL is 0x0203, less 0x0200 gives 3. Other values would give
// something outside the enum.
pipe_compare_func translate_compare(GLenum func) { return pipe_compare_func(func - GL_NEVER); }

// GL_KEEP has no case of its own and comes out of the default.
pipe_stencil_op translate_stencil_op(GLenum op) {
  switch (op) {
    case GL_ZERO: return PIPE_STENCIL_OP_ZERO;
    case GL_REPLACE: return PIPE_STENCIL_OP_REPLACE;
    case GL_INCR: return PIPE_STENCIL_OP_INCR;
    case GL_DECR: return PIPE_STENCIL_OP_DECR;
    case GL_INCR_WRAP: return PIPE_STENCIL_OP_INCR_WRAP;
    case GL_DECR_WRAP: return PIPE_STENCIL_OP_DECR_WRAP;
    case GL_INVERT: return PIPE_STENCIL_OP_INVERT;
    default: return PIPE_STENCIL_OP_KEEP;
  }
}

// The masks are cut to their low eight bits, so a GL mask of all ones becomes 0xff. The face is
// enabled unconditionally, which leaves it to the caller to ask for it only while the stencil test
// is on.
pipe_stencil_state translate_stencil_face(const stencil_face& face) {
  return {.enabled = true,
          .func = translate_compare(face.func),
          .fail_op = translate_stencil_op(face.fail_op),
          .zpass_op = translate_stencil_op(face.depth_pass_op),
          .zfail_op = translate_stencil_op(face.depth_fail_op),
          .valuemask = uint8_t(face.value_mask),
          .writemask = uint8_t(face.write_mask)};
}

// Fills both faces of the state and returns the reference values, which the driver takes
// separately. They are clamped to the buffer's range: with 8 bits, 300 becomes 255 and -1 becomes
// 0.
pipe_stencil_ref translate_stencil(const stencil_state& stencil, int bits, pipe_depth_stencil_alpha_state& state) {
  const stencil_face &front = stencil.faces[STENCIL_FRONT], &back = stencil.faces[stencil.back_face];
  const auto clamped = [&](GLint value) { return uint8_t(std::clamp(value, 0, (1 << bits) - 1)); };
  const pipe_stencil_ref reference{{clamped(front.ref), clamped(back.ref)}};
  state.stencil[0] = translate_stencil_face(front);
  state.stencil[1] = translate_stencil_face(back);
  // Both faces are still marked enabled at this point, so the comparison sees just their settings.
  // The reference values are not part of them and are compared on their own. When nothing differs
  // the back face is switched off, and the front one serves for both.
  state.stencil[1].enabled = state.stencil[0] != state.stencil[1] || reference.ref_value[0] != reference.ref_value[1];
  return reference;
}

pipe_blend_func translate_equation(GLenum equation) {
  switch (equation) {
    case GL_FUNC_SUBTRACT: return PIPE_BLEND_SUBTRACT;
    case GL_FUNC_REVERSE_SUBTRACT: return PIPE_BLEND_REVERSE_SUBTRACT;
    case GL_MIN: return PIPE_BLEND_MIN;
    case GL_MAX: return PIPE_BLEND_MAX;
    default: return PIPE_BLEND_ADD;
  }
}

// A buffer without stored alpha has to blend as if its alpha were 1, whatever its memory holds. So
// destination alpha becomes one, its complement zero, and the saturate factor min(As, 1 - Ad) zero
// as well. GL_ZERO is handled by the default.
pipe_blendfactor translate_factor(GLenum factor, bool dst_alpha_is_one) {
  switch (factor) {
    case GL_ONE: return PIPE_BLENDFACTOR_ONE;
    case GL_SRC_COLOR: return PIPE_BLENDFACTOR_SRC_COLOR;
    case GL_ONE_MINUS_SRC_COLOR: return PIPE_BLENDFACTOR_INV_SRC_COLOR;
    case GL_SRC_ALPHA: return PIPE_BLENDFACTOR_SRC_ALPHA;
    case GL_ONE_MINUS_SRC_ALPHA: return PIPE_BLENDFACTOR_INV_SRC_ALPHA;
    case GL_DST_COLOR: return PIPE_BLENDFACTOR_DST_COLOR;
    case GL_ONE_MINUS_DST_COLOR: return PIPE_BLENDFACTOR_INV_DST_COLOR;
    case GL_DST_ALPHA: return dst_alpha_is_one ? PIPE_BLENDFACTOR_ONE : PIPE_BLENDFACTOR_DST_ALPHA;
    case GL_ONE_MINUS_DST_ALPHA: return dst_alpha_is_one ? PIPE_BLENDFACTOR_ZERO : PIPE_BLENDFACTOR_INV_DST_ALPHA;
    case GL_SRC_ALPHA_SATURATE: return dst_alpha_is_one ? PIPE_BLENDFACTOR_ZERO : PIPE_BLENDFACTOR_SRC_ALPHA_SATURATE;
    case GL_CONSTANT_COLOR: return PIPE_BLENDFACTOR_CONST_COLOR;
    case GL_ONE_MINUS_CONSTANT_COLOR: return PIPE_BLENDFACTOR_INV_CONST_COLOR;
    case GL_CONSTANT_ALPHA: return PIPE_BLENDFACTOR_CONST_ALPHA;
    case GL_ONE_MINUS_CONSTANT_ALPHA: return PIPE_BLENDFACTOR_INV_CONST_ALPHA;
    case GL_SRC1_COLOR: return PIPE_BLENDFACTOR_SRC1_COLOR;
    case GL_ONE_MINUS_SRC1_COLOR: return PIPE_BLENDFACTOR_INV_SRC1_COLOR;
    case GL_SRC1_ALPHA: return PIPE_BLENDFACTOR_SRC1_ALPHA;
    case GL_ONE_MINUS_SRC1_ALPHA: return PIPE_BLENDFACTOR_INV_SRC1_ALPHA;
    default: return PIPE_BLENDFACTOR_ZERO;
  }
}

pipe_rt_blend_state translate_target(const gl_context& ctx, unsigned index) {
  const color_state& color = ctx.color;
  const color_buffer_classes& classes = ctx.draw_buffer->draw_buffer_classes;
  pipe_rt_blend_state target{.colormask = uint8_t(color_mask_of(color, index))};
  // Whole pixels are cheaper to write, and nobody reads the alpha of an RGB buffer.
  if (target.colormask == PIPE_MASK_RGB && classes.rgb & bit(index)) target.colormask = PIPE_MASK_RGBA;
  // Integer buffers are not blended, a logic operation takes the place of blending, and advanced
  // modes are set for the whole state in st_update_blend. The early return leaves the blend fields
  // at their defaults, so targets that differ just in unused factors still compare equal.
  if (!(color.blend_enabled & ~classes.integer & bit(index)) || !target.colormask || color.color_logic_op_enabled ||
      color.advanced_blend_mode != BLEND_NONE)
    return target;

  // GL ignores the factors for minimum and maximum, so they are set to one whatever the
  // application chose.
  const auto factor = [&](GLenum equation, GLenum value) {
    if (equation == GL_MIN || equation == GL_MAX) return PIPE_BLENDFACTOR_ONE;
    return translate_factor(value, classes.alpha_to_one & bit(index));
  };
  // Without separate blending for each buffer, the first function holds for all of them.
  const blend_function& blend = color.blend[ctx.extensions[gl_extension::ARB_draw_buffers_blend] ? index : 0];
  target.blend_enable = true;
  target.rgb_func = translate_equation(blend.equation_rgb);
  target.rgb_src_factor = factor(blend.equation_rgb, blend.src_rgb);
  target.rgb_dst_factor = factor(blend.equation_rgb, blend.dst_rgb);
  target.alpha_func = translate_equation(blend.equation_alpha);
  target.alpha_src_factor = factor(blend.equation_alpha, blend.src_alpha);
  target.alpha_dst_factor = factor(blend.equation_alpha, blend.dst_alpha);
  return target;
}

// Packs one byte for each sample of the pixel grid, y in the high four bits and x in the low four.
// Without a table each sample sits at the pixel's centre: 0.5 gives 8 on both axes, so the byte is
// 0x88.
std::vector<uint8_t> pack_sample_locations(const st_context& st) {
  const gl_framebuffer& framebuffer = *st.ctx->draw_buffer;
  const unsigned samples = st.framebuffer.samples;
  unsigned grid_width = 1, grid_height = 1;
  if (st.screen->get_sample_pixel_grid) st.screen->get_sample_pixel_grid(st.screen, samples, &grid_width, &grid_height);
  const bool per_pixel =
      framebuffer.sample_location_pixel_grid && std::max(grid_width, grid_height) <= PIPE_MAX_SAMPLE_LOCATION_GRID_SIZE;

  // Positions are counted in sixteenths of a pixel. 1.0 would give 16, which does not fit four
  // bits, hence the limit of 15.
  const auto nibble = [](float position) { return unsigned(std::lround(std::clamp(position * 16, 0.0f, 15.0f))); };
  std::vector<uint8_t> locations(grid_width * grid_height * samples);
  for (size_t i = 0; i < locations.size(); ++i) {
    // The table holds an x and a y for each entry. Unless locations vary by pixel, the first
    // pixel's are repeated: with 4 samples, i = 5 uses sample 1, which starts at element 2.
    const size_t entry = 2 * (per_pixel ? i : i % samples);
    const auto* table = framebuffer.sample_location_table.get();
    const float x = table ? (*table)[entry] : 0.5f, y = table ? (*table)[entry + 1] : 0.5f;
    locations[i] = uint8_t(nibble(st.framebuffer.flipped ? 1 - y : y) << 4 | nibble(x));
  }
  if (st.framebuffer.flipped) util_flip_sample_locations(*st.screen, st.framebuffer.height, samples, locations);
  return locations;
}

// An empty list stands for locations that are not programmable, so turning them off is also seen
// as a change. Equal lists cost no driver call.
void update_sample_locations(st_context& st) {
  std::vector<uint8_t> locations;
  if (st.ctx->draw_buffer->programmable_sample_locations) locations = pack_sample_locations(st);
  if (locations == st.bound.sample_locations) return;
  st.pipe->set_sample_locations(st.pipe, locations);
  st.bound.sample_locations = std::move(locations);
}

}  // namespace

// Looks at draw buffer 0 alone: if that one is integer, the test is off even when the application
// enabled it.
bool alpha_test_active(const gl_context& ctx) {
  return ctx.color.alpha_enabled && !(ctx.draw_buffer->draw_buffer_classes.integer & 1);
}

void st_update_depth_stencil_alpha(st_context& st) {
  const gl_context& ctx = *st.ctx;
  const framebuffer_visual& visual = ctx.draw_buffer->visual;
  // Starts out zeroed, so a test whose buffer is missing stays disabled.
  pipe_depth_stencil_alpha_state state{};
  if (visual.depth_bits && ctx.depth.test) {
    state.depth_enabled = true;
    state.depth_func = translate_compare(ctx.depth.func);
    // With GL_EQUAL a passing fragment has the depth that is already stored, so writing it would
    // change nothing.
    state.depth_writemask = ctx.depth.write_mask && ctx.depth.func != GL_EQUAL;
  }
  // Stands apart from the block above because the bounds test works without the depth test.
  if (visual.depth_bits && ctx.depth.bounds_test) {
    state.depth_bounds_test = true;
    state.depth_bounds_min = ctx.depth.bounds_min;
    state.depth_bounds_max = ctx.depth.bounds_max;
  }
  pipe_stencil_ref reference{};
  if (visual.stencil_bits && ctx.stencil.enabled)
    reference = translate_stencil(ctx.stencil, visual.stencil_bits, state);
  // With lower_alpha_test set, the test is left out of the driver's state.
  if (alpha_test_active(ctx) && !st.lower_alpha_test) {
    // The reference has to be in the same range as the colour it is compared with: clamped if the
    // fragment colour is clamped or all buffers are fixed point, else as the application gave it.
    const bool is_clamped = ctx.color.effective_clamp_fragment_color || ctx.draw_buffer->all_color_fixed_point;
    state.alpha_enabled = true;
    state.alpha_func = translate_compare(ctx.color.alpha_func);
    state.alpha_ref_value = is_clamped ? ctx.color.alpha_ref : ctx.color.alpha_ref_unclamped;
  }
  if (!st.cso->bind_depth_stencil_alpha(state))
    st_driver_object_failed(st, DIRTY_DSA, "depth, stencil and alpha state");
  // Bound even without a stencil test, then with both values zero.
  st.cso->bind_stencil_ref(reference);
}

void st_update_blend(st_context& st) {
  const gl_context& ctx = *st.ctx;
  const screen_caps& caps = st.screen->caps;
  pipe_blend_state state{};
  // At least one target is described, even with no colour buffers, which also keeps the
  // subtraction for max_rt from going below zero.
  const std::span targets(state.rt, std::max(st.framebuffer.color_buffers, 1u));
  for (unsigned i = 0; i < targets.size(); ++i) {
    targets[i] = translate_target(ctx, i);
    // Target 0 is translated first and the others are measured against it; one difference is
    // enough to make blending independent. The capability forces it from the second target on.
    state.independent_blend_enable |= targets[i] != targets[0] || (i > 0 && caps.independent_blend_always);
  }
  state.max_rt = uint8_t(targets.size() - 1);

  // The logic operation comes first, so an advanced blend function is not set beside it.
  if (ctx.color.color_logic_op_enabled) {
    state.logicop_enable = true;
    state.logicop_func = pipe_logicop(logic_op_truth_table(ctx.color.logic_op));
  } else if (ctx.color.blend_enabled && caps.blend_equation_advanced) {
    state.advanced_blend_func = ctx.color.advanced_blend_mode;
  }
  state.dither = caps.dithering && ctx.color.dither;

  // Alpha is turned into coverage only when drawing is multisampled and draw buffer 0 is not
  // integer, since integer colours have no alpha between 0 and 1.
  if (is_multisample_draw_buffer(ctx.multisample, ctx.draw_buffer.get()) &&
      !(ctx.draw_buffer->draw_buffer_classes.integer & 1)) {
    state.alpha_to_coverage = ctx.multisample.alpha_to_coverage;
    state.alpha_to_one = ctx.multisample.alpha_to_one;
    state.alpha_to_coverage_dither =
        ctx.multisample.alpha_to_coverage_dither_mode != GL_ALPHA_TO_COVERAGE_DITHER_DISABLE_NV;
  }
  if (!st.cso->bind_blend(state)) st_driver_object_failed(st, DIRTY_BLEND, "blend state");
}

// The cast compiles only while both colour types have the same size and can be copied bytewise.
void st_update_blend_color(st_context& st) {
  st.pipe->set_blend_color(st.pipe, std::bit_cast<pipe_blend_color>(st.ctx->color.blend_color_unclamped));
}

// Coverage becomes a run of low bits: 8 samples at 0.5 give 4 bits, 0x0f, or 0xfffffff0 when
// inverted. Fractions are cut off, so 4 samples at 0.3 leave one. The application's mask is
// applied last, after the inversion, and a single-sampled framebuffer keeps all bits.
void st_update_sample_mask(st_context& st) {
  const multisample_state& multisample = st.ctx->multisample;
  uint32_t mask = ~0u;
  if (st.framebuffer.samples > 1 && is_multisample_draw_buffer(st.ctx->multisample, st.ctx->draw_buffer.get())) {
    if (multisample.sample_coverage) {
      mask = bit_mask(unsigned(float(st.framebuffer.samples) * multisample.sample_coverage_value));
      if (multisample.sample_coverage_invert) mask = ~mask;
    }
    if (multisample.sample_mask) mask &= multisample.sample_mask_value;
  }
  st.cso->bind_sample_mask(mask);
  if (st.screen->caps.sample_locations) update_sample_locations(st);
}

// Without a fragment program the minimum bound earlier stays as it is.
void st_update_sample_shading(st_context& st) {
  const gl_program* program = st.ctx->program.drawing_program[VORL_SHADER_FRAGMENT].get();
  if (program && st.screen->caps.sample_shading)
    st.cso->bind_min_samples(get_min_invocations_per_fragment(*st.ctx, *program));
}

}  // namespace brelind
