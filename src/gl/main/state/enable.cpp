#include "gl/main/state/enable.h"

#include <algorithm>

#include "gl/glapi/commands.h"
#include "gl/main/context/derived_state.h"
#include "gl/main/draw/validation.h"
#include "gl/main/state/client_state.h"
#include "gl/main/state/transform_commands.h"
#include "gl/records/context/context.h"
#include "gl/records/context/debug_output.h"
#include "gl/records/draw/vertex_array_object.h"
#include "gl/state_tracker/context.h"
#include "gl/vbo/evaluate.h"
#include "pipe/interface/context.h"
#include "util/scope_exit.h"

namespace brelind {
namespace {

using enum gl_extension;

// Where a capability exists.

using condition = bool (*)(const gl_context&);

bool always(const gl_context&) { return true; }
bool compat(const gl_context& ctx) { return ctx.is_compat(); }
bool fixed_function(const gl_context& ctx) { return ctx.has_fixed_function(); }
bool es1(const gl_context& ctx) { return ctx.is_es1(); }
bool desktop(const gl_context& ctx) { return ctx.is_desktop(); }
bool not_es2(const gl_context& ctx) { return ctx.is_desktop() || ctx.is_es1(); }
bool desktop_31(const gl_context& ctx) { return ctx.is_desktop(31); }
bool point_size_programs(const gl_context& ctx) { return ctx.is_core() || ctx.has(ARB_vertex_program); }

template <gl_extension... Extensions>
bool with(const gl_context& ctx) {
  return (ctx.has(Extensions) || ...);
}

template <gl_extension Extension, unsigned EsVersion>
bool with_or_es(const gl_context& ctx) {
  return ctx.has(Extension) || ctx.is_es(EsVersion);
}

// Where its value is kept.

struct storage {
  bool (*get)(gl_context&, GLenum cap);
  void (*set)(gl_context&, GLenum cap, bool value);
  bool self_announcing = false;  // `set` compares, flushes and marks by itself
};

template <auto Group, auto Flag>
constexpr storage flag = {[](gl_context& ctx, GLenum) { return ctx.*Group.*Flag; },
                          [](gl_context& ctx, GLenum, bool value) { ctx.*Group.*Flag = value; }};

uint32_t with_bits(uint32_t mask, uint32_t bits, bool value) { return value ? mask | bits : mask & ~bits; }

template <auto Group, auto Mask, GLenum First>
constexpr storage mask_bit = {[](gl_context& ctx, GLenum cap) -> bool { return ctx.*Group.*Mask & bit(cap - First); },
                              [](gl_context& ctx, GLenum cap, bool value) {
                                ctx.*Group.*Mask = with_bits(ctx.*Group.*Mask, bit(cap - First), value);
                              }};

#define FLAG(group, member) flag<&gl_context::group, &decltype(gl_context::group)::member>
#define MASK_BIT(group, member, first) mask_bit<&gl_context::group, &decltype(gl_context::group)::member, first>

}  // namespace

void set_blend_enables(gl_context& ctx, uint32_t mask) {
  if (mask == ctx.color.blend_enabled) return;
  // Advanced blending is done by the fragment shader.
  const bool shader_changes = ctx.has(KHR_blend_equation_advanced) && ctx.color.advanced_blend_mode != 0 &&
                              (mask != 0) != (ctx.color.blend_enabled != 0);
  begin_state_change(ctx, GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT, shader_changes ? STATE_COLOR : 0, DIRTY_BLEND);
  ctx.color.blend_enabled = mask;
  update_allow_draw_out_of_order(ctx);
  update_valid_to_render_state(ctx);
}

void set_scissor_enables(gl_context& ctx, uint32_t mask) {
  if (mask == ctx.scissor.enabled) return;
  begin_state_change(ctx, GL_ENABLE_BIT | GL_SCISSOR_BIT, DIRTY_RASTERIZER | DIRTY_SCISSOR);
  ctx.scissor.enabled = mask;
}

namespace {

constexpr storage every_blend = {
    [](gl_context& ctx, GLenum) -> bool { return ctx.color.blend_enabled & 1; },
    [](gl_context& ctx, GLenum, bool on) { set_blend_enables(ctx, on ? bit_mask(ctx.consts.max_draw_buffers) : 0); },
    true};

constexpr storage every_scissor = {
    [](gl_context& ctx, GLenum) -> bool { return ctx.scissor.enabled & 1; },
    [](gl_context& ctx, GLenum, bool on) { set_scissor_enables(ctx, on ? bit_mask(ctx.consts.max_viewports) : 0); },
    true};

constexpr storage both_depth_clamps = {
    [](gl_context& ctx, GLenum) { return ctx.transform.depth_clamp_near || ctx.transform.depth_clamp_far; },
    [](gl_context& ctx, GLenum, bool value) {
      if (ctx.transform.depth_clamp_near == value && ctx.transform.depth_clamp_far == value) return;
      begin_state_change(ctx, GL_ENABLE_BIT | GL_TRANSFORM_BIT, DIRTY_RASTERIZER);
      ctx.transform.depth_clamp_near = ctx.transform.depth_clamp_far = value;
    },
    true};

constexpr storage debug_flag = {[](gl_context& ctx, GLenum cap) -> bool { return get_debug_state_value(ctx, cap); },
                                [](gl_context& ctx, GLenum cap, bool value) {
                                  set_debug_output_flag(ctx, cap, value);
                                  update_driver_debug_callback(ctx);
                                },
                                true};

// Immediate mode has no indices, so there is nothing to flush.
template <bool array_state::* Flag>
constexpr storage restart_flag = {[](gl_context& ctx, GLenum) { return ctx.array.*Flag; },
                                  [](gl_context& ctx, GLenum, bool value) {
                                    ctx.array.*Flag = value;
                                    update_primitive_restart_state(ctx);
                                  },
                                  true};

constexpr storage client_array = {
    [](gl_context& ctx, GLenum cap) -> bool { return ctx.array.current_vao->enabled & client_array_bit(ctx, cap); },
    [](gl_context& ctx, GLenum cap, bool value) { set_client_state(ctx, *ctx.array.current_vao, cap, value); }, true};

// The active unit's fixed-function state. Higher units have none, which is not an error for texture targets.
template <gl_texture_index Target>
constexpr storage texture_target = {
    [](gl_context& ctx, GLenum) {
      const unsigned unit = ctx.texture.current_unit;
      return unit < MAX_TEXTURE_COORD_UNITS && ctx.texture.fixed_function_units[unit].enabled_targets & bit(Target);
    },
    [](gl_context& ctx, GLenum, bool value) {
      if (ctx.texture.current_unit >= MAX_TEXTURE_COORD_UNITS) return;
      uint16_t& targets = ctx.texture.fixed_function_units[ctx.texture.current_unit].enabled_targets;
      if (bool(targets & bit(Target)) == value) return;
      begin_state_change(ctx, GL_ENABLE_BIT | GL_TEXTURE_BIT, STATE_TEXTURE_STATE);
      targets ^= bit(Target);
    },
    true};

uint8_t& active_texgen_enables(gl_context& ctx) {
  return ctx.texture.fixed_function_units[ctx.texture.current_unit].texgen_enabled;
}

constexpr storage texgen_coordinate = {
    [](gl_context& ctx, GLenum cap) -> bool { return active_texgen_enables(ctx) & bit(cap - GL_TEXTURE_GEN_S); },
    [](gl_context& ctx, GLenum cap, bool value) {
      active_texgen_enables(ctx) = with_bits(active_texgen_enables(ctx), bit(cap - GL_TEXTURE_GEN_S), value);
    }};

// OpenGL ES 1 generates S, T and R together; they count as on only when all three are.
constexpr uint8_t texgen_str = bit(0) | bit(1) | bit(2);
constexpr storage texgen_str_coordinates = {
    [](gl_context& ctx, GLenum) { return (active_texgen_enables(ctx) & texgen_str) == texgen_str; },
    [](gl_context& ctx, GLenum, bool value) {
      const uint8_t enables = with_bits(active_texgen_enables(ctx), texgen_str, value);
      if (enables == active_texgen_enables(ctx)) return;
      begin_state_change(ctx, 0, STATE_TEXTURE_STATE | STATE_FF_VERTEX_PROGRAM | STATE_FF_FRAGMENT_PROGRAM);
      active_texgen_enables(ctx) = enables;
    },
    true};

constexpr storage color_material = {[](gl_context& ctx, GLenum) { return ctx.light.color_material_enabled; },
                                    [](gl_context& ctx, GLenum, bool value) {
                                      flush_current(ctx);
                                      ctx.light.color_material_enabled = value;
                                      if (value)
                                        apply_color_material(ctx, ctx.current.attrib[VERT_ATTRIB_COLOR0].value);
                                    }};

// What follows from a change, once the new value is stored.

using follow_up = void (*)(gl_context&, GLenum cap, bool value);

template <void (*... Steps)(gl_context&)>
void then(gl_context& ctx, GLenum, bool) {
  (Steps(ctx), ...);
}

template <dirty_flags driver_dirty_sets::* Set>
void mark(gl_context& ctx) {
  ctx.new_driver_state |= ctx.dirty_on.*Set;
}

void clip_plane_changed(gl_context& ctx, GLenum cap, bool value) {
  ctx.new_driver_state |= ctx.dirty_on.clip_plane_enable;
  if (!ctx.is_compat()) return;
  ctx.new_state |= STATE_TRANSFORM;
  if (!value) return;
  update_clip_plane(ctx, cap - GL_CLIP_DISTANCE0);
  ctx.new_driver_state |= DIRTY_CLIP;
}

void multisample_changed(gl_context& ctx) {
  if (ctx.is_compat()) ctx.new_state |= STATE_MULTISAMPLE;
  ctx.new_driver_state |= ctx.dirty_on.multisample;
}

void fog_changed(gl_context& ctx) { ctx.fog.mode_in_force = ctx.fog.enabled ? ctx.fog.mode_index : fog_mode::none; }

void stencil_sides_changed(gl_context& ctx) {
  ctx.stencil.back_face = ctx.stencil.test_two_side ? STENCIL_BACK_TWO_SIDE : STENCIL_BACK;
}

void program_point_size_changed(gl_context& ctx) {
  if (ctx.st->lower_point_size) ctx.new_state |= STATE_PROGRAM;
}

void program_sides_changed(gl_context& ctx) {
  if (ctx.st->lower_two_sided_color) ctx.new_driver_state |= DIRTY_VS | DIRTY_TES | DIRTY_GS;
}

void blackhole_changed(gl_context& ctx) {
  if (ctx.pipe->set_frontend_noop) ctx.pipe->set_frontend_noop(ctx.pipe, ctx.rasterizer.blackhole);
}

struct cap_range {
  constexpr cap_range(GLenum only) : first(only), last(only) {}
  constexpr cap_range(GLenum first, GLenum last) : first(first), last(last) {}
  GLenum first, last;
};

struct capability {
  cap_range caps;
  condition exists;
  storage value;
  GLbitfield attrib_groups = 0;
  uint32_t state = 0;
  dirty_flags dirty = 0;
  follow_up changed = nullptr;
};

constexpr GLbitfield enable = GL_ENABLE_BIT;
constexpr GLbitfield color = enable | GL_COLOR_BUFFER_BIT, depth = enable | GL_DEPTH_BUFFER_BIT,
                     eval = enable | GL_EVAL_BIT, fog = enable | GL_FOG_BIT, lighting = enable | GL_LIGHTING_BIT,
                     line = enable | GL_LINE_BIT, multisample = enable | GL_MULTISAMPLE_BIT,
                     point = enable | GL_POINT_BIT, polygon = enable | GL_POLYGON_BIT,
                     stencil = enable | GL_STENCIL_BUFFER_BIT, texture = enable | GL_TEXTURE_BIT,
                     transform = enable | GL_TRANSFORM_BIT;
constexpr uint32_t ff_vertex = STATE_FF_VERTEX_PROGRAM, ff_fragment = STATE_FF_FRAGMENT_PROGRAM;
constexpr follow_up recheck_order = then<update_allow_draw_out_of_order>;
constexpr follow_up recheck_drawing = then<update_valid_to_render_state>;
constexpr follow_up recheck_maps = then<vbo_mark_eval_maps_dirty>;

template <size_t N>
consteval std::array<capability, N> sorted(std::array<capability, N> rows) {
  std::ranges::sort(rows, {}, [](const capability& row) { return row.caps.first; });
  return rows;
}

constexpr auto capabilities = sorted(std::to_array<capability>({
    {GL_ALPHA_TEST, fixed_function, FLAG(color, alpha_enabled), color, STATE_COLOR | ff_fragment, 0,
     then<mark<&driver_dirty_sets::alpha_test>>},
    {GL_AUTO_NORMAL, compat, FLAG(eval, auto_normal), eval, 0, 0, recheck_maps},
    {{GL_MAP1_COLOR_4, GL_MAP1_VERTEX_4},
     compat,
     MASK_BIT(eval, map1_enabled, GL_MAP1_COLOR_4),
     eval,
     0,
     0,
     recheck_maps},
    {{GL_MAP2_COLOR_4, GL_MAP2_VERTEX_4},
     compat,
     MASK_BIT(eval, map2_enabled, GL_MAP2_COLOR_4),
     eval,
     0,
     0,
     recheck_maps},
    {GL_BLEND, always, every_blend},
    {GL_BLACKHOLE_RENDER_INTEL, with<INTEL_blackhole_render>, FLAG(rasterizer, blackhole), 0, 0, 0,
     then<blackhole_changed>},
    {GL_BLEND_ADVANCED_COHERENT_KHR, with<KHR_blend_equation_advanced_coherent>, FLAG(color, blend_coherent),
     GL_COLOR_BUFFER_BIT, 0, DIRTY_BLEND},
    {{GL_CLIP_DISTANCE0, GL_CLIP_DISTANCE7},
     always,
     MASK_BIT(transform, clip_planes_enabled, GL_CLIP_DISTANCE0),
     transform,
     0,
     0,
     clip_plane_changed},
    {GL_COLOR_LOGIC_OP, not_es2, FLAG(color, color_logic_op_enabled), color, 0, DIRTY_BLEND, recheck_order},
    {GL_COLOR_MATERIAL, fixed_function, color_material, lighting, STATE_LIGHT | ff_vertex},
    {GL_COLOR_SUM, compat, FLAG(fog, color_sum_enabled), fog, STATE_FOG | ff_fragment},
    {GL_CONSERVATIVE_RASTERIZATION_INTEL, with<INTEL_conservative_rasterization>, FLAG(rasterizer, conservative_intel),
     0, 0, DIRTY_RASTERIZER, recheck_drawing},
    {GL_CONSERVATIVE_RASTERIZATION_NV, with<NV_conservative_raster>, FLAG(rasterizer, conservative_nv), enable, 0,
     DIRTY_RASTERIZER},
    {GL_CULL_FACE, always, FLAG(polygon, cull_enabled), polygon, 0, DIRTY_RASTERIZER},
    {GL_DEBUG_OUTPUT, always, debug_flag},
    {GL_DEBUG_OUTPUT_SYNCHRONOUS, always, debug_flag},
    {GL_DEPTH_BOUNDS_TEST_EXT, with<EXT_depth_bounds_test>, FLAG(depth, bounds_test), depth, 0, DIRTY_DSA},
    {GL_DEPTH_CLAMP, with<ARB_depth_clamp, EXT_depth_clamp>, both_depth_clamps},
    {GL_DEPTH_CLAMP_NEAR_AMD, with<AMD_depth_clamp_separate>, FLAG(transform, depth_clamp_near), transform, 0,
     DIRTY_RASTERIZER},
    {GL_DEPTH_CLAMP_FAR_AMD, with<AMD_depth_clamp_separate>, FLAG(transform, depth_clamp_far), transform, 0,
     DIRTY_RASTERIZER},
    {GL_DEPTH_TEST, always, FLAG(depth, test), depth, 0, DIRTY_DSA, recheck_order},
    {GL_DITHER, always, FLAG(color, dither), color, 0, DIRTY_BLEND},
    {GL_FOG, fixed_function, FLAG(fog, enabled), fog, STATE_FOG | ff_fragment, 0, then<fog_changed>},
    {GL_FRAGMENT_PROGRAM_ARB, with<ARB_fragment_program>, FLAG(program, fragment_enabled), enable, STATE_PROGRAM, 0,
     recheck_drawing},
    {GL_FRAGMENT_SHADER_ATI, with<ATI_fragment_shader>, FLAG(program, ati_enabled), enable, STATE_PROGRAM},
    {GL_FRAMEBUFFER_SRGB, with<EXT_framebuffer_sRGB, EXT_sRGB_write_control>, FLAG(color, srgb_enabled), color, 0,
     DIRTY_FRAMEBUFFER},
    {GL_INDEX_LOGIC_OP, compat, FLAG(color, index_logic_op_enabled), color, 0, DIRTY_BLEND},
    {{GL_LIGHT0, GL_LIGHT7},
     fixed_function,
     MASK_BIT(light, enabled_lights, GL_LIGHT0),
     lighting,
     STATE_LIGHT | ff_vertex},
    {GL_LIGHTING, fixed_function, FLAG(light, enabled), lighting,
     STATE_LIGHT | STATE_LIGHTING_ENABLE | ff_vertex | ff_fragment},
    {GL_LINE_SMOOTH, not_es2, FLAG(line, smooth), line, 0, DIRTY_RASTERIZER},
    {GL_LINE_STIPPLE, compat, FLAG(line, stipple_enabled), line, 0, DIRTY_RASTERIZER},
    {GL_MULTISAMPLE, not_es2, FLAG(multisample, enabled), multisample, 0, 0, then<multisample_changed>},
    {GL_NORMALIZE, fixed_function, FLAG(transform, normalize), transform, STATE_TRANSFORM | ff_vertex},
    {GL_POINT_SMOOTH, fixed_function, FLAG(point, smooth), point, STATE_POINT},
    {GL_POINT_SPRITE, fixed_function, FLAG(point, sprite), point, STATE_POINT | ff_vertex | ff_fragment},
    {GL_POLYGON_OFFSET_FILL, always, FLAG(polygon, offset_fill), polygon, 0, DIRTY_RASTERIZER},
    {GL_POLYGON_OFFSET_LINE, desktop, FLAG(polygon, offset_line), polygon, 0, DIRTY_RASTERIZER},
    {GL_POLYGON_OFFSET_POINT, desktop, FLAG(polygon, offset_point), polygon, 0, DIRTY_RASTERIZER},
    {GL_POLYGON_SMOOTH, desktop, FLAG(polygon, smooth), polygon, 0, DIRTY_RASTERIZER},
    {GL_POLYGON_STIPPLE, compat, FLAG(polygon, stipple_enabled), polygon, 0, DIRTY_RASTERIZER},
    {GL_PRIMITIVE_RESTART, desktop_31, restart_flag<&array_state::primitive_restart>},
    {GL_PRIMITIVE_RESTART_FIXED_INDEX, with_or_es<ARB_ES3_compatibility, 30>,
     restart_flag<&array_state::primitive_restart_fixed_index>},
    {GL_PROGRAM_POINT_SIZE, point_size_programs, FLAG(program, point_size_enabled), enable, 0, DIRTY_RASTERIZER,
     then<program_point_size_changed>},
    {GL_RASTER_POSITION_UNCLIPPED_IBM, compat, FLAG(transform, raster_position_unclipped), transform},
    {GL_RASTERIZER_DISCARD, with_or_es<EXT_transform_feedback, 30>, FLAG(rasterizer, discard), 0, 0, DIRTY_RASTERIZER},
    {GL_RESCALE_NORMAL, fixed_function, FLAG(transform, rescale_normal), transform, STATE_TRANSFORM | ff_vertex},
    {GL_SAMPLE_ALPHA_TO_COVERAGE, always, FLAG(multisample, alpha_to_coverage), multisample, 0, DIRTY_BLEND},
    {GL_SAMPLE_ALPHA_TO_ONE, not_es2, FLAG(multisample, alpha_to_one), multisample, 0, DIRTY_BLEND},
    {GL_SAMPLE_COVERAGE, always, FLAG(multisample, sample_coverage), multisample, 0, DIRTY_SAMPLE_MASK},
    {GL_SAMPLE_COVERAGE_INVERT, desktop, FLAG(multisample, sample_coverage_invert), GL_MULTISAMPLE_BIT, 0,
     DIRTY_SAMPLE_MASK},
    {GL_SAMPLE_MASK, with_or_es<ARB_texture_multisample, 31>, FLAG(multisample, sample_mask), 0, 0, DIRTY_SAMPLE_MASK},
    {GL_SAMPLE_SHADING, with_or_es<ARB_sample_shading, 30>, FLAG(multisample, sample_shading), multisample, 0, 0,
     then<mark<&driver_dirty_sets::sample_shading>>},
    {GL_SCISSOR_TEST, always, every_scissor},
    {GL_STENCIL_TEST, always, FLAG(stencil, enabled), stencil, 0, DIRTY_DSA, recheck_order},
    {GL_STENCIL_TEST_TWO_SIDE_EXT, with<EXT_stencil_two_side>, FLAG(stencil, test_two_side), stencil, 0, DIRTY_DSA,
     then<stencil_sides_changed>},
    {GL_TEXTURE_1D, compat, texture_target<TEXTURE_1D_INDEX>},
    {GL_TEXTURE_2D, fixed_function, texture_target<TEXTURE_2D_INDEX>},
    {GL_TEXTURE_3D, fixed_function, texture_target<TEXTURE_3D_INDEX>},
    {GL_TEXTURE_CUBE_MAP, fixed_function, texture_target<TEXTURE_CUBE_INDEX>},
    {GL_TEXTURE_RECTANGLE, with<NV_texture_rectangle>, texture_target<TEXTURE_RECT_INDEX>},
    {GL_TEXTURE_EXTERNAL_OES, with<OES_EGL_image_external>, texture_target<TEXTURE_EXTERNAL_INDEX>},
    {GL_TEXTURE_CUBE_MAP_SEAMLESS, with<ARB_seamless_cube_map>, FLAG(texture, seamless_cube_map), 0,
     STATE_TEXTURE_OBJECT},
    {{GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_Q},
     compat,
     texgen_coordinate,
     texture,
     STATE_TEXTURE_STATE | ff_vertex | ff_fragment},
    {GL_TEXTURE_GEN_STR_OES, es1, texgen_str_coordinates},
    {GL_TILE_RASTER_ORDER_FIXED_VORL, with<VORL_tile_raster_order>, FLAG(rasterizer, tile_order_fixed), enable, 0,
     DIRTY_RASTERIZER},
    {GL_TILE_RASTER_ORDER_INCREASING_X_VORL, with<VORL_tile_raster_order>, FLAG(rasterizer, tile_order_increasing_x),
     enable, 0, DIRTY_RASTERIZER},
    {GL_TILE_RASTER_ORDER_INCREASING_Y_VORL, with<VORL_tile_raster_order>, FLAG(rasterizer, tile_order_increasing_y),
     enable, 0, DIRTY_RASTERIZER},
    {GL_VERTEX_PROGRAM_ARB, with<ARB_vertex_program>, FLAG(program, vertex_enabled), enable, STATE_PROGRAM, 0,
     then<update_vertex_processing_mode, update_valid_to_render_state>},
    {GL_VERTEX_PROGRAM_TWO_SIDE, with<ARB_vertex_program>, FLAG(program, two_side_enabled), enable, 0, DIRTY_RASTERIZER,
     then<program_sides_changed>},
    {{GL_VERTEX_ARRAY, GL_COLOR_ARRAY}, fixed_function, client_array},
    {GL_INDEX_ARRAY, compat, client_array},
    {GL_TEXTURE_COORD_ARRAY, fixed_function, client_array},
    {GL_EDGE_FLAG_ARRAY, compat, client_array},
    {GL_FOG_COORD_ARRAY, compat, client_array},
    {GL_SECONDARY_COLOR_ARRAY, compat, client_array},
    {GL_POINT_SIZE_ARRAY_OES, es1, client_array},
}));

#undef FLAG
#undef MASK_BIT

// The row of `cap`, whether or not the context has it.
const capability* find_row(GLenum cap) {
  const auto row = std::ranges::lower_bound(capabilities, cap, {}, [](const capability& row) { return row.caps.last; });
  return row == capabilities.end() || cap < row->caps.first ? nullptr : &*row;
}

const capability* find_capability(const gl_context& ctx, GLenum cap) {
  const capability* row = find_row(cap);
  if (!row || !row->exists(ctx)) return nullptr;
  if (row->caps.first == GL_CLIP_DISTANCE0 && cap - GL_CLIP_DISTANCE0 >= ctx.consts.max_clip_planes) return nullptr;
  return row;
}

void change(gl_context& ctx, const capability& row, GLenum cap, bool value) {
  if (!row.value.self_announcing) {
    if (row.value.get(ctx, cap) == value) return;
    begin_state_change(ctx, row.attrib_groups, row.state, row.dirty);
  }
  row.value.set(ctx, cap, value);
  if (row.changed) row.changed(ctx, cap, value);
}

bool is_texgen(GLenum cap) { return cap >= GL_TEXTURE_GEN_S && cap <= GL_TEXTURE_GEN_Q; }

bool check_texgen_unit(gl_context& ctx, GLenum cap) {
  if (!(is_texgen(cap) || cap == GL_TEXTURE_GEN_STR_OES) ||
      ctx.texture.current_unit < ctx.consts.max_texture_coord_units)
    return true;
  gl_record_error(ctx, GL_INVALID_OPERATION, "glEnable/Disable(texcoord unit)");
  return false;
}

// How many indices the indexed commands accept for a capability; 0 when it has no indexed form.
unsigned index_count(const gl_context& ctx, GLenum cap) {
  switch (cap) {
    case GL_BLEND: return ctx.consts.max_draw_buffers;
    case GL_SCISSOR_TEST: return ctx.consts.max_viewports;
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D:
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_RECTANGLE:
    case GL_TEXTURE_GEN_S:
    case GL_TEXTURE_GEN_T:
    case GL_TEXTURE_GEN_R:
    case GL_TEXTURE_GEN_Q:
      return std::max(ctx.consts.max_texture_coord_units, ctx.consts.max_combined_texture_image_units);
    default: return 0;
  }
}

auto borrow_texture_unit(gl_context& ctx, unsigned unit) {
  return scope_exit(
      [&ctx, active = std::exchange(ctx.texture.current_unit, unit)] { ctx.texture.current_unit = active; });
}

}  // namespace

bool capability_exists(const gl_context& ctx, GLenum cap) { return find_capability(ctx, cap) != nullptr; }

void set_enable(gl_context& ctx, GLenum cap, bool value) {
  const bool unit_is_valid = check_texgen_unit(ctx, cap);
  const capability* row = find_capability(ctx, cap);
  if (!row) return gl_record_error(ctx, GL_INVALID_ENUM, "gl%s(%s)", value ? "Enable" : "Disable", gl_enum_name(cap));
  if (!unit_is_valid) return;
  change(ctx, *row, cap, value);
}

void set_program_point_size(gl_context& ctx, bool value) {
  change(ctx, *find_row(GL_PROGRAM_POINT_SIZE), GL_PROGRAM_POINT_SIZE, value);
}

bool is_enabled(gl_context& ctx, GLenum cap) {
  // glEnableClientState sets this one.
  if (cap == GL_PRIMITIVE_RESTART_NV && ctx.has(NV_primitive_restart)) return ctx.array.primitive_restart;
  const bool unit_is_valid = check_texgen_unit(ctx, cap);
  const capability* row = find_capability(ctx, cap);
  if (!row) gl_record_error(ctx, GL_INVALID_ENUM, "glIsEnabled(%s)", gl_enum_name(cap));
  return row && unit_is_valid && row->value.get(ctx, cap);
}

void set_enablei(gl_context& ctx, GLenum cap, GLuint index, bool value) {
  const char* caller = value ? "glEnablei" : "glDisablei";
  const unsigned count = index_count(ctx, cap);
  if (count == 0 || (cap == GL_BLEND && !ctx.extensions[EXT_draw_buffers2]))
    return gl_record_error(ctx, GL_INVALID_ENUM, "%s(cap=%s)", caller, gl_enum_name(cap));
  if (index >= count) {
    if (cap == GL_BLEND) caller = value ? "glEnableIndexed" : "glDisableIndexed";
    return gl_record_error(ctx, GL_INVALID_VALUE, "%s(index=%u)", caller, index);
  }

  if (cap == GL_BLEND) return set_blend_enables(ctx, with_bits(ctx.color.blend_enabled, bit(index), value));
  if (cap == GL_SCISSOR_TEST) return set_scissor_enables(ctx, with_bits(ctx.scissor.enabled, bit(index), value));
  const auto borrowed = borrow_texture_unit(ctx, index);
  set_enable(ctx, cap, value);
}

void for_each_attrib_enable(const gl_context& ctx, function_ref<void(GLenum cap)> visit) {
  for (const capability& row : capabilities) {
    // Texture coordinate generation is saved by unit.
    if (!(row.attrib_groups & GL_ENABLE_BIT) || is_texgen(row.caps.first) || !row.exists(ctx)) continue;
    for (GLenum cap = row.caps.first; cap <= row.caps.last; ++cap)
      if (row.caps.first != GL_CLIP_DISTANCE0 || cap - GL_CLIP_DISTANCE0 < ctx.consts.max_clip_planes) visit(cap);
  }
}

void update_primitive_restart_state(gl_context& ctx) {
  array_state& array = ctx.array;
  for (unsigned size_log2 = 0; size_log2 < array.restart_value.size(); ++size_log2) {
    const uint32_t largest_index = bit_mask(8 << size_log2);
    const uint32_t value = array.primitive_restart_fixed_index ? largest_index : array.restart_index;
    array.restart_value[size_log2] = value;
    array.restart_applies[size_log2] =
        (array.primitive_restart || array.primitive_restart_fixed_index) && value <= largest_index;
  }
}

void glEnable(GLenum cap) { set_enable(current_context(), cap, true); }
void glDisable(GLenum cap) { set_enable(current_context(), cap, false); }
void glEnablei(GLenum cap, GLuint index) { set_enablei(current_context(), cap, index, true); }
void glDisablei(GLenum cap, GLuint index) { set_enablei(current_context(), cap, index, false); }

GLboolean glIsEnabled(GLenum cap) {
  gl_context& ctx = current_context();
  return check_outside_begin_end(ctx) && is_enabled(ctx, cap);
}

GLboolean glIsEnabledi(GLenum cap, GLuint index) {
  gl_context& ctx = current_context();
  if (!check_outside_begin_end(ctx)) return GL_FALSE;
  if (const unsigned count = index_count(ctx, cap); index >= count) {
    if (count == 0)
      gl_record_error(ctx, GL_INVALID_ENUM, "glIsEnabledIndexed(cap=%s)", gl_enum_name(cap));
    else
      gl_record_error(ctx, GL_INVALID_VALUE, "glIsEnabledIndexed(index=%u)", index);
    return GL_FALSE;
  }

  if (cap == GL_BLEND) return extract_bits(ctx.color.blend_enabled, index, 1);
  if (cap == GL_SCISSOR_TEST) return extract_bits(ctx.scissor.enabled, index, 1);
  const auto borrowed = borrow_texture_unit(ctx, index);
  return is_enabled(ctx, cap);
}

}  // namespace brelind
