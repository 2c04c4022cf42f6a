/*
 * Clears the draw framebuffer by the cheapest way that respects masks, scissor and window
 * rectangles. The state is validated and the draw bounds are updated first, since a plan then
 * reads both to sort the buffers into disjoint sets. One set goes to the driver's own clear, one
 * is drawn as a quad with saved and restored pipeline state, and a depth buffer may be filled as a
 * surface. The quad's shaders are made on first use and kept in the context's st_clear_state.
 */
#include "gl/state_tracker/clear.h"

#include <algorithm>

#include "gl/records/context/command_hooks.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "gl/state_tracker/clear_state.h"
#include "gl/state_tracker/quad.h"
#include "gl/state_tracker/shaders/finalize.h"
#include "pipe/auxiliary/cso/cso_context.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"

namespace brelind {
namespace {

constexpr unsigned all_stencil_bits = 0xff;

// Sorts the buffers into those that the driver can clear and those that take a quad. Both are pipe_clear_flags.
class clear_plan {
 public:
  clear_plan(const gl_context& ctx, uint32_t buffers) : ctx_(ctx) {
    const gl_framebuffer& framebuffer = *ctx.draw_buffer;
    // Gives null for a buffer that is absent, has no surface or was not asked for, so the steps
    // below need only one test.
    const auto to_clear = [&](buffer_index index) {
      const gl_renderbuffer* renderbuffer = framebuffer.renderbuffer(index);
      return renderbuffer && renderbuffer->surface && buffers & buffer_bit(index) ? renderbuffer : nullptr;
    };

    // The flag is shifted by the draw buffer's slot, while `buffers` is tested by the buffer index
    // found in that slot.
    for (unsigned i = 0; i < framebuffer.num_color_draw_buffers; ++i) {
      const unsigned mask = color_mask_of(ctx.color, i);
      // Only channels that the format has count as masked off. With mask 0111, a format without
      // alpha gives 0111 & 1000 = 0 and can be cleared directly, but one with alpha gives 1000 and
      // takes the quad.
      if (const gl_renderbuffer* color = to_clear(framebuffer.color_draw_buffer_indexes[i]); color && mask)
        add(PIPE_CLEAR_COLOR0 << i, *color,
            format_color_mask(pixel_format_description(color->surface->format)) & ~mask);
    }
    if (const gl_renderbuffer* depth = to_clear(BUFFER_DEPTH); depth && ctx.depth.write_mask)
      add(PIPE_CLEAR_DEPTH, *depth, false);
    // Bits above the eighth are dropped, so a mask of all ones in 32 bits equals 0xff and needs no
    // quad. A mask of 0x0f does, and 0x100 leaves nothing to clear.
    const unsigned stencil_mask = ctx.stencil.faces[STENCIL_FRONT].write_mask & all_stencil_bits;
    if (const gl_renderbuffer* stencil = to_clear(BUFFER_STENCIL); stencil && stencil_mask)
      add(PIPE_CLEAR_STENCIL, *stencil, stencil_mask != all_stencil_bits);

    // Depth and stencil share their pixels, so one pass over them is cheaper than two.
    if (by_quad & PIPE_CLEAR_DEPTHSTENCIL) {
      // With depth direct and stencil masked, for example, both end up in `by_quad`. The flags
      // must be added here before the next line takes them out of `direct`.
      by_quad |= direct & PIPE_CLEAR_DEPTHSTENCIL;
      direct &= ~PIPE_CLEAR_DEPTHSTENCIL;
    }
    // A float depth buffer takes a glClearBuffer value outside [0, 1] as it is, which the quad's depth cannot carry.
    const bool depth_in_range = ctx.depth.clear >= 0 && ctx.depth.clear <= 1;
    // Stencil stays with the quad. The surface fill takes a single box and cannot follow window
    // rectangles, so with those depth stays with the quad too.
    if (by_quad & PIPE_CLEAR_DEPTH && !depth_in_range && !has_window_rects()) {
      by_quad &= ~PIPE_CLEAR_DEPTH;
      by_surface = PIPE_CLEAR_DEPTH;
    }
  }

  // `by_surface` is filled over the draw bounds by the driver.
  uint32_t direct = 0, by_quad = 0, by_surface = 0;
  // One driver call clears all the direct buffers, so a single one that the scissor cuts makes the
  // whole call use the box.
  bool scissored = false;

 private:
  bool has_window_rects() const {
    // In inclusive mode an empty list lets no pixel through, so the mode counts even when the
    // number of rectangles is 0.
    return !ctx_.draw_buffer->is_window_system() &&
           (ctx_.scissor.num_window_rects || ctx_.scissor.window_rect_mode == GL_INCLUSIVE_EXT);
  }

  // Puts the flag in exactly one of the two sets. The scissor counts only if it cuts this
  // renderbuffer: a box from 0 to 100 on one 100 pixels wide does not. `scissored` is left alone
  // for the quad, whose shape already follows the box.
  void add(uint32_t flag, const gl_renderbuffer& renderbuffer, bool is_masked) {
    const pipe_scissor_state box = st_scissor_box(ctx_.scissor.rects[0]);
    const bool is_partial =
        ctx_.scissor.enabled & 1 &&
        (box.minx > 0 || box.miny > 0 || box.maxx < renderbuffer.width || box.maxy < renderbuffer.height);
    const bool needs_quad = is_masked || has_window_rects() || (is_partial && !ctx_.screen->caps.clear_scissored);
    (needs_quad ? by_quad : direct) |= flag;
    scissored |= is_partial && !needs_quad;
  }

  const gl_context& ctx_;
};

// The draw bounds in the driver's rows.
pipe_scissor_state draw_bounds(const gl_framebuffer& framebuffer) {
  // A flip exchanges the two y bounds as well as mirroring them: with height 100, ymin 10 and ymax
  // 30 give 70 to 90.
  const int height = int(framebuffer.height);
  return {uint16_t(framebuffer.xmin), uint16_t(framebuffer.flip_y ? height - framebuffer.ymax : framebuffer.ymin),
          uint16_t(framebuffer.xmax), uint16_t(framebuffer.flip_y ? height - framebuffer.ymin : framebuffer.ymax)};
}

// The draw bounds already include the scissor, so they serve as the box; null clears the surfaces
// whole. The color passes bit for bit, so integer clear values are not converted.
void clear_directly(st_context& st, uint32_t buffers, bool scissored) {
  const gl_context& ctx = *st.ctx;
  const pipe_scissor_state box = draw_bounds(*ctx.draw_buffer);
  st.pipe->clear(st.pipe, buffers, scissored ? &box : nullptr, std::bit_cast<color_union>(ctx.color.clear_color),
                 ctx.depth.clear, unsigned(ctx.stencil.clear) & all_stencil_bits);
}

// Over the draw bounds, in every layer of the attachment. `buffers` are depth and stencil pipe_clear_flags.
void clear_depth_stencil_surface(st_context& st, uint32_t buffers) {
  // The depth surface is not null here, because the plan adds depth only when it has one.
  const gl_context& ctx = *st.ctx;
  const pipe_scissor_state box = draw_bounds(*ctx.draw_buffer);
  st.pipe->clear_depth_stencil(st.pipe, ctx.draw_buffer->renderbuffer(BUFFER_DEPTH)->surface, buffers, ctx.depth.clear,
                               unsigned(ctx.stencil.clear) & all_stencil_bits, box.minx, box.miny, box.maxx - box.minx,
                               box.maxy - box.miny, true);
}

pipe_blend_state clearing_blend_state(const gl_context& ctx, uint32_t buffers) {
  pipe_blend_state blend{};
  // All color masks are still 0 here, so a quad for depth or stencil alone writes no color.
  if (!(buffers & PIPE_CLEAR_COLOR)) return blend;
  const unsigned count = ctx.draw_buffer->num_color_draw_buffers;
  blend.independent_blend_enable = count > 1;
  blend.max_rt = uint8_t(count - 1);
  blend.dither = ctx.color.dither;
  // The division brings the flag of draw buffer 0 down to bit 0. Buffers outside the set keep a
  // mask of 0: with 0 and 2 to clear, the quad leaves buffer 1 as it is.
  for (unsigned i : set_bits(buffers / PIPE_CLEAR_COLOR0)) blend.rt[i].colormask = uint8_t(color_mask_of(ctx.color, i));
  return blend;
}

// Depth is written only while its test is enabled, hence a test that always passes. Stencil
// replaces on every outcome, so the reference value lands whatever the depth test does, in the
// bits of the front write mask alone. A buffer that is not asked for keeps its test off and its
// contents.
pipe_depth_stencil_alpha_state clearing_depth_stencil_state(const stencil_state& stencil, uint32_t buffers) {
  pipe_depth_stencil_alpha_state state{};
  if (buffers & PIPE_CLEAR_DEPTH) {
    state.depth_enabled = state.depth_writemask = true;
    state.depth_func = PIPE_FUNC_ALWAYS;
  }
  if (buffers & PIPE_CLEAR_STENCIL)
    state.stencil[0] = {.enabled = true,
                        .func = PIPE_FUNC_ALWAYS,
                        .fail_op = PIPE_STENCIL_OP_REPLACE,
                        .zpass_op = PIPE_STENCIL_OP_REPLACE,
                        .zfail_op = PIPE_STENCIL_OP_REPLACE,
                        .valuemask = all_stencil_bits,
                        .writemask = uint8_t(stencil.faces[STENCIL_FRONT].write_mask)};
  return state;
}

// The clear color comes from constant buffer 0. The one color output goes to every draw buffer,
// and the blend state's masks choose which of them keep it.
shader_handle make_clear_color_fs(st_context& st) {
  nir_builder b = st_begin_builtin_shader(st, VORL_SHADER_FRAGMENT, "clear color FS");
  b.shader->num_uniforms = 1;
  b.store_output(b.load_uniform(0, {.components = 4, .range = 1}), 0,
                 {.io_semantics = {.location = FRAG_RESULT_COLOR}});
  return st_nir_finish_builtin_shader(st, b.shader);
}

// Where a screen cannot write the layer from the vertex stage, the vertex shader carries the instance number in this
// varying to a geometry shader that writes it to the layer.
constexpr gl_varying_slot instance_carrier = VARYING_SLOT_VAR0;

// Instance n of the quad carries the number n, which becomes its layer.
shader_handle make_instance_layer_vs(st_context& st) {
  nir_builder b = st_begin_builtin_shader(st, VORL_SHADER_VERTEX, "layered clear VS");
  b.shader->info.next_stage = VORL_SHADER_GEOMETRY;
  b.store_output(b.load_input(0, {.components = 4, .io_semantics = {.location = VERT_ATTRIB_POS}}), 0,
                 {.io_semantics = {.location = VARYING_SLOT_POS}});
  b.store_output(b.load_instance_id(), 0, {.io_semantics = {.location = instance_carrier}, .src_type = nir_type_int32});
  return st_nir_finish_builtin_shader(st, b.shader);
}

// Passes each triangle on, on the layer that its vertices carry.
shader_handle make_layer_select_gs(st_context& st) {
  nir_builder b = st_begin_triangle_geometry_shader(st, "layered clear GS");
  for (unsigned i = 0; i < st_triangle_vertices; ++i) {
    b.store_output(b.load_per_vertex_input(b.imm_int(i), b.imm_int(0),
                                           {.components = 4, .io_semantics = {.location = VARYING_SLOT_POS}}),
                   0, {.io_semantics = {.location = VARYING_SLOT_POS}});
    // Both outputs are written again for each vertex, since their values are undefined once a
    // vertex has been emitted.
    b.store_output(b.load_per_vertex_input(
                       b.imm_int(i), b.imm_int(0),
                       {.components = 1, .dest_type = nir_type_int32, .io_semantics = {.location = instance_carrier}}),
                   0, {.io_semantics = {.location = VARYING_SLOT_LAYER}, .src_type = nir_type_int32});
    b.emit_vertex({.stream_id = 0});
  }
  return st_nir_finish_builtin_shader(st, b.shader);
}

void bind_clearing_shaders(st_context& st) {
  constexpr passthrough_attribute position[] = {{VERT_ATTRIB_POS, VARYING_SLOT_POS}};
  st_clear_state& shaders = *st.clear;
  // A framebuffer with 6 layers is cleared by six instances of one quad, each on its own layer.
  const bool layered = st.framebuffer.layers > 1 && st.screen->caps.draw_instanced;
  if (!shaders.fs) shaders.fs = make_clear_color_fs(st);
  if (!layered && !shaders.vs) shaders.vs = st_make_simple_shader(st, "clear VS", position);
  if (layered && !shaders.layered_vs) {
    if (st.screen->caps.vs_layer_viewport) {
      shaders.layered_vs = st_make_simple_shader(st, "layered clear VS", position, true);
    } else {
      // The two are made together, as the vertex shader's instance number is of use only to this
      // geometry shader. On the other path `layered_gs` stays null, and binding it below leaves
      // the stage empty.
      shaders.layered_vs = make_instance_layer_vs(st);
      shaders.layered_gs = make_layer_select_gs(st);
    }
  }
  st.cso->bind_shader(VORL_SHADER_VERTEX, layered ? shaders.layered_vs : shaders.vs);
  // The application's tessellation shaders would otherwise still be bound and take in the quad.
  st.cso->bind_shader(VORL_SHADER_TESS_CTRL, nullptr);
  st.cso->bind_shader(VORL_SHADER_TESS_EVAL, nullptr);
  st.cso->bind_shader(VORL_SHADER_GEOMETRY, layered ? shaders.layered_gs : nullptr);
  st.cso->bind_shader(VORL_SHADER_FRAGMENT, shaders.fs);
}

// The quad is as large as the scissor box, which so needs no test.
void clear_with_quad(st_context& st, uint32_t buffers) {
  gl_context& ctx = *st.ctx;
  const gl_framebuffer& framebuffer = *ctx.draw_buffer;
  const float width = float(framebuffer.width), height = float(framebuffer.height);
  cso_binding_context& cso = *st.cso;
  // Puts the application's state back when it goes out of scope, so whatever is bound through
  // `cso` below has to be named here. Active queries are paused so that they do not count the
  // quad's fragments.
  const cso_saved_state saved(cso, CSO_BIT_BLEND | CSO_BIT_DEPTH_STENCIL_ALPHA | CSO_BIT_STENCIL_REF |
                                       CSO_BIT_RASTERIZER | CSO_BIT_SAMPLE_MASK | CSO_BIT_MIN_SAMPLES |
                                       CSO_BIT_VIEWPORT | CSO_BIT_STREAM_OUTPUTS | CSO_BIT_VERTEX_ELEMENTS |
                                       CSO_BITS_GRAPHICS_SHADERS |
                                       (ctx.query.active_count ? CSO_BIT_PAUSE_QUERIES : 0));
  cso.bind_blend(clearing_blend_state(ctx, buffers));
  cso.bind_depth_stencil_alpha(clearing_depth_stencil_state(ctx.stencil, buffers));
  cso.bind_stencil_ref({{uint8_t(ctx.stencil.clear)}});
  // With `clip_halfz`, depth in clip space runs from 0 to 1, so a viewport scale of 1 and offset
  // of 0 can hand it on.
  cso.bind_rasterizer({.multisample = st.framebuffer.samples > 1,
                       .half_pixel_center = true,
                       .bottom_edge_rule = true,
                       .depth_clip_near = true,
                       .depth_clip_far = true,
                       .clip_halfz = true});
  cso.bind_sample_mask(~0u);
  cso.bind_min_samples(1);
  // Without targets, transform feedback does not capture the quad's vertices.
  cso.bind_stream_outputs({}, {}, {});
  cso.bind_vertex_elements(std::span(st_quad_elements).first(1));
  // Depth goes through unchanged: halving and doubling it would lose its last bits.
  cso.bind_viewport(
      {.scale = {width / 2, (framebuffer.flip_y ? -height : height) / 2, 1}, .translate = {width / 2, height / 2, 0}});
  bind_clearing_shaders(st);

  // The saved state does not cover constants. Marking them as present and dirty makes the next
  // validation replace the clear color with the program's own, or unbind it.
  st.pipe->set_constant_buffer(st.pipe, VORL_SHADER_FRAGMENT, 0,
                               {.buffer_size = sizeof ctx.color.clear_color, .user_buffer = &ctx.color.clear_color});
  st.bound.stages[VORL_SHADER_FRAGMENT].has_constants = true;
  ctx.new_driver_state |= DIRTY_CONSTANTS[VORL_SHADER_FRAGMENT];

  // The viewport undoes this: with width 200, position 50 becomes -0.5, and -0.5 * 100 + 100 is 50
  // again.
  const auto to_clip = [](int position, float size) { return float(position) / size * 2 - 1; };
  // The depth is clamped even when only color or stencil is cleared. A clear depth of 5 would
  // otherwise put the quad beyond the far plane, where clipping removes it and nothing is cleared.
  const st_quad quad{to_clip(framebuffer.xmin, width), to_clip(framebuffer.ymin, height),
                     to_clip(framebuffer.xmax, width), to_clip(framebuffer.ymax, height),
                     float(std::clamp(ctx.depth.clear, 0.0, 1.0))};
  if (!st_draw_quad(st, quad, st.framebuffer.layers)) gl_record_error(ctx, GL_OUT_OF_MEMORY, "glClear");
}

}  // namespace

// A shader that was never needed is null and is skipped. `cso` has to outlive this object;
// st_context declares it earlier, so it is destroyed later.
st_clear_state::~st_clear_state() {
  for (const auto [stage, shader] : {std::pair{VORL_SHADER_VERTEX, vs},
                                     {VORL_SHADER_VERTEX, layered_vs},
                                     {VORL_SHADER_GEOMETRY, layered_gs},
                                     {VORL_SHADER_FRAGMENT, fs}})
    if (shader) cso.delete_shader(stage, shader);
}

void st_clear(gl_context& ctx, uint32_t buffers) {
  st_validate_state(ctx, ATOMS_FOR_CLEAR);
  gl_framebuffer& framebuffer = *ctx.draw_buffer;
  update_draw_buffer_bounds(ctx.scissor, framebuffer);
  // An empty area ends the whole call, the accumulation buffer included.
  if (framebuffer.xmin >= framebuffer.xmax || framebuffer.ymin >= framebuffer.ymax) return;

  const clear_plan plan(ctx, buffers);
  // No buffer is in two of the sets, so none is cleared twice.
  if (plan.direct) clear_directly(*ctx.st, plan.direct, plan.scissored);
  if (plan.by_quad) clear_with_quad(*ctx.st, plan.by_quad);
  if (plan.by_surface) clear_depth_stencil_surface(*ctx.st, plan.by_surface);
  // The plan does not handle the accumulation buffer, which has a hook of its own.
  if (buffers & buffer_bit(BUFFER_ACCUM)) installed_command_hooks.clear_accum_buffer(ctx);
}

}  // namespace brelind
