// The atoms of what happens to primitives: tessellation defaults, clip planes, stipple and the rasteriser's state.
#include <algorithm>
#include <cstring>

#include "compiler/program/gl_program.h"
#include "gl/records/context/context.h"
#include "gl/records/framebuffers/framebuffer.h"
#include "gl/state_tracker/atoms/atoms.h"
#include "pipe/auxiliary/cso/cso_context.h"

namespace brelind {
namespace {

// Without texture-coordinate semantics the point coordinate is the generic varying after the texture coordinates.
constexpr uint32_t point_coord_generic_bit = bit(MAX_TEXTURE_COORD_UNITS);

// Looks at the vertex stage of the pipeline object alone, so an assembly vertex program does not
// count; two_sided_color_active asks for that one separately.
bool has_glsl_vertex_shader(const gl_context& ctx) {
  return bool(ctx.shader.current_pipeline->current_program[VORL_SHADER_VERTEX]);
}

pipe_polygon_mode translate_fill(GLenum mode) {
  // The debug flag wins over the mode GL has set, so both faces come out as lines whatever the
  // application chose.
  if (st_debug(ST_DEBUG_WIREFRAME)) return PIPE_POLYGON_MODE_LINE;
  switch (mode) {
    case GL_POINT: return PIPE_POLYGON_MODE_POINT;
    case GL_LINE: return PIPE_POLYGON_MODE_LINE;
    case GL_FILL_RECTANGLE_NV: return PIPE_POLYGON_MODE_FILL_RECTANGLE;
    default: return PIPE_POLYGON_MODE_FILL;
  }
}

// A face is culled when culling is on and cull_face does not name the opposite face. With GL_BACK
// the front test compares GL_BACK with GL_BACK and keeps the face, while the back test compares it
// with GL_FRONT and culls. GL_FRONT_AND_BACK differs from both, so both go. With
// polygon_mode_always_culls a face whose mode is not GL_FILL is culled even while culling is off.
pipe_face culled_faces(const gl_context& ctx) {
  const polygon_state& polygon = ctx.polygon;
  const auto is_culled = [&](GLenum other_face, GLenum mode) {
    return (polygon.cull_enabled && polygon.cull_face != other_face) ||
           (ctx.array.polygon_mode_always_culls && mode != GL_FILL);
  };
  return pipe_face((is_culled(GL_BACK, polygon.front_mode) ? PIPE_FACE_FRONT : 0) |
                   (is_culled(GL_FRONT, polygon.back_mode) ? PIPE_FACE_BACK : 0));
}

void translate_polygons(const st_context& st, pipe_rasterizer_state& state) {
  const polygon_state& polygon = st.ctx->polygon;
  // Whether GL's counter-clockwise is also that of the driver, whose y runs downwards.
  const bool same_winding = st.framebuffer.flipped != (st.ctx->transform.clip_origin == GL_UPPER_LEFT);
  // Comparing the two truths swaps the winding when the y directions differ: GL_CW with
  // same_winding false gives false == false, so counter-clockwise is the front for the driver.
  state.front_ccw = (polygon.front_face == GL_CCW) == same_winding;
  state.bottom_edge_rule = same_winding;
  // Has to be set before the fill modes below and before translate_colors, as both read it.
  state.cull_face = culled_faces(*st.ctx);

  // Equal modes are cheaper, and that of a culled face does not matter.
  state.fill_front = translate_fill(state.cull_face & PIPE_FACE_FRONT ? polygon.back_mode : polygon.front_mode);
  // With the front culled, fill_front already holds the back mode; with the back culled, that
  // result is reused here. In both cases the two modes end up equal.
  state.fill_back = state.cull_face & PIPE_FACE_BACK ? state.fill_front : translate_fill(polygon.back_mode);

  state.poly_stipple_enable = polygon.stipple_enabled;
  // Smoothing gives way to multisampling here, as it does for points and lines, so
  // state.multisample must already be set.
  state.poly_smooth = polygon.smooth && !state.multisample;
  state.offset_point = polygon.offset_point;
  state.offset_line = polygon.offset_line;
  state.offset_tri = polygon.offset_fill;
  // Without an enabled offset the three values keep the zeros they started with, so states that
  // differ only in unused offsets come out equal.
  if (!state.offset_point && !state.offset_line && !state.offset_tri) return;
  state.offset_units = polygon.offset_units;
  state.offset_scale = polygon.offset_factor;
  state.offset_clamp = polygon.offset_clamp;
}

void translate_colors(const st_context& st, pipe_rasterizer_state& state) {
  const gl_context& ctx = *st.ctx;
  // When lower_flatshade is set, the fragment variant's key carries flat shading instead, so only
  // one of the two sides applies it.
  state.flatshade = ctx.light.shade_model == GL_FLAT && !st.lower_flatshade;
  state.flatshade_first = ctx.light.provoking_vertex == GL_FIRST_VERTEX_CONVENTION;
  // With back faces culled no back colour can be seen, so the driver need not select one. This
  // reads the cull_face that translate_polygons stored.
  state.light_twoside = !st.lower_two_sided_color && !(state.cull_face & PIPE_FACE_BACK) && two_sided_color_active(ctx);
  state.clamp_vertex_color = ctx.light.effective_clamp_vertex_color && !st.clamp_vert_color_in_shader;
  state.clamp_fragment_color = ctx.color.effective_clamp_fragment_color && !st.clamp_frag_color_in_shader;
}

// Finds out who decides the point size. On OpenGL ES, and for the generated fixed-function vertex
// program, it is whether the last vertex stage writes VARYING_SLOT_PSIZ. Elsewhere, or when that
// stage has no program, GL's own switch decides.
bool is_point_size_per_vertex(const gl_context& ctx) {
  const gl_program* last = ctx.program.drawing_program[last_vertex_stage(ctx)].get();
  if (last && (ctx.is_es() || last == ctx.program.generated_vertex_program.get()))
    return last->info.outputs_written & slot_bit(VARYING_SLOT_PSIZ);
  return ctx.program.point_size_enabled;
}

void translate_points(const st_context& st, pipe_rasterizer_state& state) {
  const gl_context& ctx = *st.ctx;
  const point_state& point = ctx.point;
  state.point_size_per_vertex = is_point_size_per_vertex(ctx);
  // The maximum is applied last and so wins when the limits cross: size 1 with minimum 4 and
  // maximum 2 becomes 4, then 2. std::clamp would be undefined for such limits.
  state.point_size = std::min(std::max(point.size, point.min_size), point.max_size);
  // Contexts without fixed function draw points as sprites whatever point.sprite says. The early
  // return leaves the sprite fields zero for plain points.
  if (!point.sprite && ctx.has_fixed_function()) {
    state.point_smooth = point.smooth && !state.multisample;
    return;
  }

  state.point_quad_rasterization = true;
  state.point_line_tri_clip = ctx.is_es();
  // A flipped framebuffer reverses the origin: GL_UPPER_LEFT stays upper left when flipped is true
  // and becomes lower left when it is false.
  state.sprite_coord_mode = (point.sprite_origin == GL_UPPER_LEFT) == st.framebuffer.flipped
                                ? PIPE_SPRITE_COORD_UPPER_LEFT
                                : PIPE_SPRITE_COORD_LOWER_LEFT;
  state.sprite_coord_enable = point.coord_replace & bit_mask(MAX_TEXTURE_COORD_UNITS);
  const gl_program* fragment = ctx.program.drawing_program[VORL_SHADER_FRAGMENT].get();
  if (!st.has_texcoord_semantics && fragment && fragment->info.inputs_read & slot_bit(VARYING_SLOT_PNTC))
    state.sprite_coord_enable |= point_coord_generic_bit;
}

void translate_lines(const gl_context& ctx, pipe_rasterizer_state& state) {
  const line_state& line = ctx.line;
  const context_constants& limits = ctx.consts;
  state.line_smooth = line.smooth && !state.multisample;
  state.line_rectangular = line.smooth || state.multisample;
  // The limits for smooth lines differ from those for others, so line_smooth has to be decided
  // first.
  state.line_width = state.line_smooth
                         ? std::clamp(line.width, limits.min_line_width_smooth, limits.max_line_width_smooth)
                         : std::clamp(line.width, limits.min_line_width, limits.max_line_width);
  // A pattern of all ones leaves no gaps, so the line is drawn as an unstippled one.
  state.line_stipple_enable = line.stipple_enabled && line.stipple_pattern != UINT16_MAX;
  state.line_stipple_pattern = line.stipple_pattern;
  // Stored less one, which lets GL's range of 1 to 256 fit in eight bits as 0 to 255.
  state.line_stipple_factor = uint8_t(line.stipple_factor - 1);
}

void translate_clipping(const transform_state& transform, pipe_rasterizer_state& state) {
  state.depth_clip_near = !transform.depth_clamp_near;
  state.depth_clip_far = !transform.depth_clamp_far;
  state.depth_clamp = transform.depth_clamp_far;
  state.clip_halfz = transform.clip_depth_mode == GL_ZERO_TO_ONE;
  state.clip_plane_enable = uint8_t(transform.clip_planes_enabled);
}

void translate_controls(const rasterizer_controls& controls, pipe_rasterizer_state& state) {
  state.rasterizer_discard = controls.discard;
  state.tile_raster_order_fixed = controls.tile_order_fixed;
  // The directions mean something only under a fixed order; otherwise they are held at false so
  // that they cannot tell equal states apart.
  state.tile_raster_order_increasing_x = controls.tile_order_fixed && controls.tile_order_increasing_x;
  state.tile_raster_order_increasing_y = controls.tile_order_fixed && controls.tile_order_increasing_y;
  // The NV switch gives pre-snap unless its mode asks for post-snap, in which case it falls
  // through to the next branch. The Intel switch alone gives post-snap.
  if (controls.conservative_nv && controls.conservative_mode != GL_CONSERVATIVE_RASTER_MODE_POST_SNAP_NV)
    state.conservative_raster_mode = PIPE_CONSERVATIVE_RASTER_PRE_SNAP;
  else if (controls.conservative_nv || controls.conservative_intel)
    state.conservative_raster_mode = PIPE_CONSERVATIVE_RASTER_POST_SNAP;
  state.subpixel_precision_x = uint8_t(controls.subpixel_bias_x);
  state.subpixel_precision_y = uint8_t(controls.subpixel_bias_y);
  state.conservative_raster_dilate = controls.conservative_dilate;
}

// Whether `bound` had to be changed.
template <class Record>
bool replace_bytes(Record& bound, const Record& value) {
  // Compares raw bytes, so differing padding would at worst cost a needless driver call.
  if (std::memcmp(&bound, &value, sizeof value) == 0) return false;
  bound = value;
  return true;
}

}  // namespace

// With a vertex shader or assembly program GL's two-side switch decides. In fixed function only
// lighting produces back colours, so lighting must be on as well as the two-sided model.
bool two_sided_color_active(const gl_context& ctx) {
  if (has_glsl_vertex_shader(ctx) || active_assembly_vertex_program(ctx)) return ctx.program.two_side_enabled;
  return ctx.light.enabled && ctx.light.model.two_side;
}

bool per_sample_shading_active(const gl_context& ctx) {
  // The draw buffer is tested first because the sample count is read from it. The shading must ask
  // for more than one sample: 0.25 of 4 samples is exactly 1 and stays per pixel, 0.5 of 4 is 2
  // and counts.
  return is_multisample_draw_buffer(ctx.multisample, ctx.draw_buffer.get()) && ctx.multisample.sample_shading &&
         ctx.multisample.min_sample_shading_value * float(ctx.draw_buffer->geometric_samples()) > 1;
}

// Builds the state in place in st.bound from zeros, so a field that a helper skips is zero and not
// left over from the last draw. The order matters: multisample is set before the polygon, point
// and line helpers read it, and the polygons come before the colours, which read cull_face.
void st_update_rasterizer(st_context& st) {
  const gl_context& ctx = *st.ctx;
  pipe_rasterizer_state& state = st.bound.rasterizer = {};
  state.half_pixel_center = true;
  state.scissor = ctx.scissor.enabled != 0;
  state.multisample = is_multisample_draw_buffer(ctx.multisample, ctx.draw_buffer.get());
  state.no_ms_sample_mask_out = true;
  state.force_persample_interp = !st.force_persample_in_shader && per_sample_shading_active(ctx);
  translate_polygons(st, state);
  translate_colors(st, state);
  translate_points(st, state);
  translate_lines(ctx, state);
  translate_clipping(ctx.transform, state);
  translate_controls(ctx.rasterizer, state);
  if (!st.cso->bind_rasterizer(state)) st_driver_object_failed(st, DIRTY_RASTERIZER, "rasterizer state");
}

// A GLSL shader gives its clip vertex in eye space; otherwise the planes meet the position.
void st_update_clip(st_context& st) {
  const transform_state& transform = st.ctx->transform;
  const auto& planes = has_glsl_vertex_shader(*st.ctx) ? transform.eye_planes : transform.clip_planes;
  // The driver is called only when the planes differ from those bound last.
  if (replace_bytes(st.bound.clip, std::bit_cast<pipe_clip_state>(planes)))
    st.pipe->set_clip_state(st.pipe, st.bound.clip);
}

void st_update_polygon_stipple(st_context& st) {
  const gl_framebuffer& framebuffer = *st.ctx->draw_buffer;
  const auto& rows = st.ctx->polygon_stipple;
  pipe_poly_stipple stipple;
  // In a flipped framebuffer the pattern is anchored to the bottom row: with height 100, y = 0
  // takes row 99 % 32 = 3 and y = 4 takes 95 % 32 = 31. If y exceeds the height the unsigned
  // subtraction wraps, and the remainder still holds because 32 divides 2^32.
  for (unsigned y = 0; y < rows.size(); ++y)
    stipple.stipple[y] = rows[(framebuffer.flip_y ? framebuffer.height - 1 - y : y) % rows.size()];
  if (replace_bytes(st.bound.stipple, stipple)) st.pipe->set_polygon_stipple(st.pipe, stipple);
}

void st_update_tess(st_context& st) {
  const patch_state& patch = st.ctx->shader.patch;
  // Both entry points are optional for a driver, so each is tested before it is called.
  if (st.pipe->set_tess_state) st.pipe->set_tess_state(st.pipe, patch.default_outer_level, patch.default_inner_level);
  if (st.pipe->set_patch_vertices) st.pipe->set_patch_vertices(st.pipe, patch.vertices);
}

}  // namespace brelind
