/*
 * Works out which GL or GLES version a context can report. Desktop GL and GLES 2 and later each
 * have a table of steps, and a version is reached by passing its step and the ones below it,
 * except that GLES 3.0 starts afresh. The result is stored in the context with its version string,
 * and the GLSL version, primitive modes and cube map filtering follow from it. An environment
 * override has to be applied before the context version is computed, because a version that is
 * already set makes that computation skip the tables.
 */
#include "gl/main/context/version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "gl/main/draw/validation.h"
#include "gl/records/context/context.h"
#include "pipe/interface/screen.h"
#include "util/debug/implementation_problem.h"
#include "util/numeric/bits.h"
#include "util/os/env_options.h"
#include "util/text/string_format.h"
#include "util/version.h"

namespace brelind {
namespace {

using enum gl_extension;

// OpenGL ES 1.1 asks nothing of the driver that the fixed-function pipeline of the compatibility profile does not.
constexpr unsigned es1_version = 11;

// What a version needs beyond the one before it.
struct version_step {
  unsigned version;
  // The least GLSL version the driver must accept; 0 makes the test pass for any driver.
  unsigned glsl_version;
  // The values live only as long as the table that was initialized with them, so a step must not
  // be copied out to outlive its table.
  std::initializer_list<gl_extension> extensions;
  // Evaluated while the table is built, before climb looks at any step. Steps that ask for no
  // limits leave it true.
  bool limits_suffice = true;
};

// Returns the last step passed before the first one that fails, or `reached` as it was given when
// even the first step fails. Later steps are not tried after a failure: a desktop driver that
// passes up to 3.1 but lacks ARB_sync gets 31, even if it has everything that 4.0 adds.
unsigned climb(std::span<const version_step> steps, const context_extensions& e, unsigned glsl_version,
               unsigned reached) {
  for (const version_step& step : steps) {
    if (glsl_version < step.glsl_version || !step.limits_suffice ||
        !std::ranges::all_of(step.extensions, [&](gl_extension extension) { return e[extension]; }))
      break;
    reached = step.version;
  }
  return reached;
}

// Core and compatibility share this table. They differ in the 3.0 step, where only compatibility
// needs ARB_color_buffer_float, and in the lowest version that may be returned.
unsigned desktop_version(const context_extensions& e, const context_constants& c, gl_api api) {
  const stage_limits& vertex = c.stage[VORL_SHADER_VERTEX];
  // The rows must stay in ascending order, since climb takes the last row it passes as the highest
  // version. A requirement put in one row also holds back the rows after it.
  const version_step steps[] = {
      {15, 0, {ARB_shadow}},
      {20,
       0,
       {ARB_vertex_shader, ARB_fragment_shader, ARB_texture_non_power_of_two, EXT_blend_equation_separate,
        EXT_stencil_two_side}},
      {21, 0, {EXT_texture_sRGB}},
      {30,
       130,
       {ARB_depth_buffer_float, ARB_half_float_vertex, ARB_map_buffer_range, ARB_shader_texture_lod, ARB_texture_float,
        ARB_texture_rg, ARB_texture_compression_rgtc, EXT_draw_buffers2, ARB_framebuffer_object, EXT_framebuffer_sRGB,
        EXT_packed_float, EXT_texture_array, EXT_texture_integer, EXT_texture_shared_exponent, EXT_transform_feedback,
        NV_conditional_render},
       c.max_color_attachments >= 4 && (c.max_samples >= 4 || c.single_sample_msaa) &&
           (api == gl_api::core || e[ARB_color_buffer_float])},
      {31,
       140,
       {ARB_draw_instanced, ARB_texture_buffer_object, ARB_uniform_buffer_object, EXT_texture_snorm,
        NV_primitive_restart, ARB_texture_rectangle},
       vertex.max_texture_image_units >= 16},
      {32,
       150,
       {ARB_depth_clamp, ARB_draw_elements_base_vertex, ARB_fragment_coord_conventions, EXT_provoking_vertex,
        ARB_seamless_cube_map, ARB_sync, ARB_texture_multisample, EXT_vertex_array_bgra}},
      {33,
       330,
       {ARB_blend_func_extended, ARB_explicit_attrib_location, ARB_instanced_arrays, ARB_shader_bit_encoding,
        ARB_texture_rgb10_a2ui, ARB_timer_query, ARB_vertex_type_2_10_10_10_rev, EXT_texture_swizzle}},
      {40,
       400,
       {ARB_draw_buffers_blend, ARB_draw_indirect, ARB_gpu_shader5, ARB_gpu_shader_fp64, ARB_sample_shading,
        ARB_tessellation_shader, ARB_texture_buffer_object_rgb32, ARB_texture_cube_map_array, ARB_texture_query_lod,
        ARB_transform_feedback2, ARB_transform_feedback3}},
      {41,
       410,
       {ARB_ES2_compatibility, ARB_shader_precision, ARB_vertex_attrib_64bit, ARB_viewport_array},
       c.max_texture_size >= 16384 && c.max_renderbuffer_size >= 16384 && c.max_cube_texture_levels >= 15 &&
           c.max_3d_texture_levels >= 12 && c.max_array_texture_layers >= 2048},
      {42,
       420,
       {ARB_base_instance, ARB_conservative_depth, ARB_internalformat_query, ARB_shader_atomic_counters,
        ARB_shader_image_load_store, ARB_shading_language_420pack, ARB_shading_language_packing,
        ARB_texture_compression_bptc, ARB_transform_feedback_instanced}},
      {43,
       430,
       {ARB_ES3_compatibility, ARB_arrays_of_arrays, ARB_compute_shader, ARB_copy_image, ARB_explicit_uniform_location,
        ARB_fragment_layer_viewport, ARB_framebuffer_no_attachments, ARB_internalformat_query2,
        ARB_robust_buffer_access_behavior, ARB_shader_image_size, ARB_shader_storage_buffer_object,
        ARB_stencil_texturing, ARB_texture_buffer_range, ARB_texture_query_levels, ARB_texture_view},
       vertex.max_uniform_blocks >= 14},
      {44,
       440,
       {ARB_buffer_storage, ARB_enhanced_layouts, ARB_query_buffer_object, ARB_texture_mirror_clamp_to_edge,
        ARB_texture_stencil8, ARB_vertex_type_10f_11f_11f_rev},
       c.max_vertex_attrib_stride >= 2048},
      {45,
       450,
       {ARB_ES3_1_compatibility, ARB_clip_control, ARB_conditional_render_inverted, ARB_cull_distance,
        ARB_derivative_control, ARB_shader_texture_image_samples, ARB_texture_barrier}},
      {46,
       460,
       // OpenGL 4.6 made the pipeline statistics queries and contexts without errors core features, so a context
       // without them is a 4.5 one.
       {ARB_gl_spirv, ARB_spirv_extensions, ARB_indirect_parameters, ARB_pipeline_statistics_query,
        ARB_polygon_offset_clamp, ARB_shader_atomic_counter_ops, ARB_shader_draw_parameters, ARB_shader_group_vote,
        ARB_texture_filter_anisotropic, ARB_transform_feedback_overflow_query, KHR_no_error}},
  };
  // Desktop GL starts from 1.3, which is granted without a test, so a compatibility context gets
  // at least 13.
  const unsigned version = climb(steps, e, c.glsl_version, 13);
  // A core context is not offered below 3.1: a driver that climbs only to 30 gives 0 here for
  // core, but 30 for compatibility.
  return api == gl_api::core && version < 31 ? 0 : version;
}

// Returns 20, 30, 31 or 32, or 0 when not even the 2.0 step holds.
unsigned es_version(const context_extensions& e, const context_constants& c) {
  const stage_limits& compute = c.stage[VORL_SHADER_COMPUTE];
  // The GLSL version is 0 in these rows, so extensions and limits alone decide.
  const version_step steps[] = {
      {20, 0, {ARB_vertex_shader, ARB_fragment_shader, ARB_texture_non_power_of_two, EXT_blend_equation_separate}},
      {30,
       0,
       {ARB_half_float_vertex,
        ARB_internalformat_query,
        ARB_map_buffer_range,
        ARB_shader_texture_lod,
        OES_texture_float,
        OES_texture_half_float,
        OES_texture_half_float_linear,
        ARB_texture_rg,
        ARB_depth_buffer_float,
        ARB_framebuffer_object,
        EXT_packed_float,
        EXT_texture_array,
        EXT_texture_shared_exponent,
        EXT_texture_sRGB,
        EXT_transform_feedback,
        ARB_draw_instanced,
        ARB_instanced_arrays,
        ARB_uniform_buffer_object,
        EXT_texture_snorm,
        OES_depth_texture_cube_map,
        EXT_texture_type_2_10_10_10_REV},
       e.srgb_rendering && (e[NV_primitive_restart] || c.primitive_restart_fixed_index) &&
           c.max_color_attachments >= 4},
      {31,
       0,
       {ARB_arrays_of_arrays, ARB_draw_indirect, ARB_explicit_uniform_location, ARB_framebuffer_no_attachments,
        ARB_shading_language_packing, ARB_stencil_texturing, ARB_texture_multisample, ARB_texture_gather,
        VORL_shader_integer_functions, EXT_shader_integer_mix},
       c.max_compute_work_group_invocations >= 128 && compute.max_shader_storage_blocks > 0 &&
           compute.max_atomic_buffers > 0 && compute.max_image_uniforms > 0 && c.max_vertex_attrib_stride >= 2048},
      {32,
       0,
       {ARB_shader_atomic_counters, ARB_shader_image_load_store, ARB_shader_image_size,
        ARB_shader_storage_buffer_object, EXT_color_buffer_float, EXT_draw_buffers2, KHR_blend_equation_advanced,
        KHR_robustness, KHR_texture_compression_astc_ldr, OES_copy_image, OES_draw_buffers_indexed,
        OES_draw_elements_base_vertex, OES_geometry_shader, OES_primitive_bounding_box, OES_sample_shading,
        OES_tessellation_shader, OES_texture_buffer, OES_texture_cube_map_array, OES_texture_stencil8}},
  };
  // OpenGL ES 3.0 stands on its own conditions alone.
  const unsigned es3 = climb(std::span(steps).subspan(1), e, c.glsl_version, 0);
  // The second climb runs only when the 3.0 step has failed. It meets that same step again after
  // 2.0 and stops there, so it can give only 20 or 0.
  return es3 ? es3 : climb(steps, e, c.glsl_version, 0);
}

// From 3.3 on the GLSL number follows the GL number: 33 gives 330 and 46 gives 460. Before that,
// 30, 31 and 32 give 130, 140 and 150, and anything lower gives 120.
unsigned glsl_version_of(unsigned gl_version) {
  if (gl_version >= 33) return gl_version * 10;
  return gl_version >= 30 ? 130 + (gl_version - 30) * 10 : 120;
}

// Stores the version in the context and in its extension record, then builds the string. The API
// must be final by now, because the extension record copies it and the string names the profile.
void set_version(gl_context& ctx, unsigned version) {
  ctx.version = version;
  ctx.extensions.api = ctx.api;
  // Kept below extension_never, so that no context version, however high an override sets it, can
  // equal that marker.
  ctx.extensions.version = uint8_t(std::min(version, extension_never - 1u));
  // Compatibility contexts name their profile only from 3.2 on, whereas core contexts name it at
  // any version.
  const char* profile = ctx.is_core()                      ? " (Core Profile)"
                        : ctx.is_compat() && version >= 32 ? " (Compatibility Profile)"
                                                           : "";
  const char* prefix = ctx.is_es() ? "OpenGL ES " : ctx.is_es1() ? "OpenGL ES-CM " : "";
  // A core context of version 45 gets a string that starts with "4.5 (Core Profile)", and a GLES
  // context of version 32 one that starts with "OpenGL ES 3.2".
  ctx.version_string = string_printf("%s%u.%u%s Vorl " BRELIND_VERSION, prefix, version / 10, version % 10, profile);
}

// Builds a mask in which the bit number is the GL primitive enum itself. It reads the context's
// API and features, so the version has to be settled first.
uint32_t supported_prim_modes(const gl_context& ctx) {
  // The enums count from 0, so adding 1 turns the last legal mode into a number of bits.
  // GL_TRIANGLE_FAN is 6 and gives the 7 modes 0 to 6; GL_POLYGON is 9 and adds quads, quad strips
  // and polygons.
  uint32_t modes = bit_mask((ctx.is_compat() ? GL_POLYGON : GL_TRIANGLE_FAN) + 1);
  // The four adjacency modes, 10 to 13, lie just below GL_PATCHES, which is 14 and is added for
  // tessellation alone.
  if (ctx.has_geometry_shaders()) modes |= bit_range(GL_LINES_ADJACENCY, GL_PATCHES - GL_LINES_ADJACENCY);
  if (ctx.has_tessellation()) modes |= bit(GL_PATCHES);
  return modes;
}

// The API is a template parameter because a static local exists once for each instantiation. As an
// ordinary argument, the first API to ask would fix the answer for the others.
template <gl_api Api>
version_override read_once(const char* variable) {
  // The environment is read on the first call only, so later changes to the variable have no
  // effect in this process. `variable` is likewise ignored after that call.
  static const version_override once = parse_version_override(Api, variable, std::getenv(variable));
  return once;
}

// Each API reads its variable once for itself, so that a bad value is told once for each API that is asked for.
version_override read_version_override(gl_api api) {
  constexpr char desktop_variable[] = "VORL_GL_VERSION_OVERRIDE";
  switch (api) {
    case gl_api::compat: return read_once<gl_api::compat>(desktop_variable);
    case gl_api::core: return read_once<gl_api::core>(desktop_variable);
    case gl_api::es2: return read_once<gl_api::es2>("VORL_GLES_VERSION_OVERRIDE");
    // GLES 1 has no variable, and a default result with version 0 counts as no override.
    case gl_api::es1: return {};
  }
  return {};
}

// `result` must have room for `size` bytes. `query` may be null, for a screen that does not offer
// it.
void query_identity(pipe_screen* screen, void (*query)(pipe_screen*, char*), void* result, size_t size) {
  // Cleared before the query, so that the bytes are zero when there is no query to fill them.
  std::fill_n(static_cast<char*>(result), size, 0);
  if (query) query(screen, static_cast<char*>(result));
}

}  // namespace

// Chooses the table for the API. GLES 1 needs none, as its version is fixed.
unsigned compute_api_version(const context_extensions& extensions, context_constants& constants, gl_api api) {
  if (api == gl_api::es1) return es1_version;
  if (api == gl_api::es2) return es_version(extensions, constants);
  // This must come before the climb, which compares each step with the GLSL version. With a
  // compatibility GLSL version of 140, for example, the climb ends at 3.1 at the latest, because
  // 3.2 asks for 150. The change stays in the caller's constants.
  if (api == gl_api::compat && !constants.allow_higher_compat_version)
    constants.glsl_version = constants.glsl_version_compat;
  return desktop_version(extensions, constants, api);
}

// Runs after any override, which leaves a nonzero version and so skips the tables and the GLSL
// adjustment. What follows that block is done for overridden contexts too.
void compute_context_version(gl_context& ctx) {
  if (ctx.version == 0) {
    const unsigned version = compute_api_version(ctx.extensions, ctx.consts, ctx.api);
    // A context without a version is refused, so it gets no version string either.
    if (ctx.is_es() && version == 0) return report_implementation_problem("Incomplete OpenGL ES 2.0 support.");
    set_version(ctx, version);
    // Brings the GLSL version into line with the GL version reached. A driver that accepts GLSL
    // 4.60 but reaches only GL 4.2 for lack of an extension is left with 420.
    if (ctx.is_desktop() && ctx.version >= 20) ctx.consts.glsl_version = glsl_version_of(ctx.version);
  }
  // GL 3.1 dropped the deprecated features unless ARB_compatibility is present, so a compatibility
  // context above 3.0 has to expose it.
  if (ctx.is_compat() && ctx.version > 30) ctx.extensions[ARB_compatibility] = true;
  // This and the cube map setting below depend on the version, so neither can move above the block
  // that settles it.
  ctx.supported_prim_modes = supported_prim_modes(ctx);
  // GLES 3.0 always filters across cube map faces, while desktop GL leaves that to an enable.
  ctx.texture.always_seamless_cube_map = ctx.is_es(30);
  update_valid_to_render_state(ctx);
}

// Version 0 in the result means no override, which is what an unset variable or a value without
// two numbers gives. "3.3FC" gives 33 with forward_compatible set, and "3.2COMPAT" gives 32 with
// compatibility set.
version_override parse_version_override(gl_api api, const char* variable, const char* value) {
  if (!value) return {};
  unsigned major, minor;
  if (std::sscanf(value, "%u.%u", &major, &minor) != 2) {
    report_invalid_env_value(variable, value);
    return {};
  }
  const std::string_view text = value;
  // The scan stops after the second number, so the suffix is looked for at the end of the whole
  // text.
  const version_override result{major * 10 + minor, text.ends_with("FC"), text.ends_with("COMPAT")};
  // On desktop only FC below 3.0 is reported, as forward-compatible contexts begin with 3.0. GLES
  // has no profiles, so either suffix is reported there.
  if (is_desktop(api) ? result.forward_compatible && result.version < 30
                      : result.forward_compatible || result.compatibility)
    report_invalid_env_value(variable, value);
  // A value reported as unsuitable is still returned: "2.1FC" yields version 21, and applying it
  // ignores the suffix.
  return result;
}

// When it returns false, `api`, `version` and `constants` are untouched. Otherwise `version` is
// set, and a suffix may switch `api` between core and compatibility.
bool apply_version_override_contextless(gl_api& api, unsigned& version, context_constants& constants) {
  // Looked up with the API as requested, before a suffix can change it.
  const version_override wanted = read_version_override(api);
  if (wanted.version == 0) return false;
  version = wanted.version;
  // A plain "4.5" meets neither branch, so it changes the version and keeps the profile that was
  // asked for.
  if (is_desktop(api) && wanted.forward_compatible && version >= 30) {
    api = gl_api::core;
    constants.context_flags |= GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT;
  } else if (is_desktop(api) && wanted.compatibility) {
    api = gl_api::compat;
  }
  return true;
}

void apply_version_override(gl_context& ctx) {
  // ctx.api is passed by reference, so set_version already sees the profile that a suffix chose.
  // `version` has no value until the call returns true, and is used only then.
  if (unsigned version; apply_version_override_contextless(ctx.api, version, ctx.consts)) set_version(ctx, version);
}

// Lists the desktop versions first and then the ES ones, each from newest to oldest. The pointers
// refer to string literals, so they stay valid after the context is gone.
std::vector<const char*> get_shading_language_versions(const gl_context& ctx) {
  // In the standard's form: from 1.50 on the number is followed by the profile, here that of the context. The empty
  // string stands for GLSL 1.10, which needs no #version line.
  struct desktop_version {
    unsigned version;
    const char* core;
    const char* compatibility;
  };
  static constexpr desktop_version desktop[] = {{460, "460 core", "460 compatibility"},
                                                {450, "450 core", "450 compatibility"},
                                                {440, "440 core", "440 compatibility"},
                                                {430, "430 core", "430 compatibility"},
                                                {420, "420 core", "420 compatibility"},
                                                {410, "410 core", "410 compatibility"},
                                                {400, "400 core", "400 compatibility"},
                                                {330, "330 core", "330 compatibility"},
                                                {150, "150 core", "150 compatibility"},
                                                {140, "140", "140"},
                                                {130, "130", "130"},
                                                {120, "120", "120"},
                                                {110, "", ""}};
  std::vector<const char*> versions;
  // A compatibility context with GLSL 1.50 gets "150 compatibility", "140", "130", "120" and the
  // empty string.
  for (const desktop_version& entry : desktop)
    if (ctx.consts.glsl_version >= entry.version)
      versions.push_back(ctx.is_compat() ? entry.compatibility : entry.core);
  // Desktop contexts can take ES shaders too, through the ARB compatibility extension for each ES
  // version.
  if (ctx.is_es(32) || ctx.has(ARB_ES3_2_compatibility)) versions.push_back("320 es");
  if (ctx.is_es(31) || ctx.has(ARB_ES3_1_compatibility)) versions.push_back("310 es");
  if (ctx.is_es(30) || ctx.has(ARB_ES3_compatibility)) versions.push_back("300 es");
  if (ctx.is_es() || ctx.has(ARB_ES2_compatibility)) versions.push_back("100");
  return versions;
}

void gl_get_driver_uuid(const gl_context& ctx, void* uuid) {
  query_identity(ctx.screen, ctx.screen->get_driver_uuid, uuid, GL_UUID_SIZE_EXT);
}

void gl_get_device_uuid(const gl_context& ctx, void* uuid) {
  query_identity(ctx.screen, ctx.screen->get_device_uuid, uuid, GL_UUID_SIZE_EXT);
}

// The LUID is 8 bytes where the UUIDs are 16, so the caller's buffer may be smaller here.
void gl_get_device_luid(const gl_context& ctx, void* luid) {
  query_identity(ctx.screen, ctx.screen->get_device_luid, luid, GL_LUID_SIZE_EXT);
}

}  // namespace brelind
