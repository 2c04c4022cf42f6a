/*
 * Works out which GL extensions a context offers and fills in the limits and compiler constants
 * that go with them, from what the driver's screen reports and the frontend options allow.
 * `st_init_extensions` builds a short-lived `extension_chooser` and runs it once. The answers come
 * from capability fields, from format queries made through `format_use`, and from the driver's
 * shader and compute parameters. All steps share the caller's `constants` and `extensions`: later
 * steps read flags and limits that earlier ones wrote, so their order matters. Flags are normally
 * only turned on, which lets several independent conditions offer the same extension.
 */
#include "gl/state_tracker/extensions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compiler/nir/core/compiler_options.h"
#include "gl/state_tracker/context.h"
#include "pipe/interface/screen.h"
#include "util/format/queries.h"
#include "util/os/env_options.h"

namespace brelind {
namespace {

using enum gl_extension;
using format_list = std::initializer_list<pipe_format>;

// VORL_GLSL_VERSION_OVERRIDE, which replaces the GLSL version that the driver reports.
void apply_glsl_version_override(context_constants& constants) {
  constexpr const char* variable = "VORL_GLSL_VERSION_OVERRIDE";
  const char* value = std::getenv(variable);
  // A value that does not start with a number is reported and leaves `glsl_version` as it was,
  // because `sscanf` stores nothing unless it converts. Trailing text is not noticed: "450abc" is
  // read as 450.
  if (value && std::sscanf(value, "%u", &constants.glsl_version) != 1) report_invalid_env_value(variable, value);
}

// The extensions that need one capability and nothing else.
constexpr std::pair<gl_extension, bool screen_caps::*> capability_extensions[] = {
    {AMD_depth_clamp_separate, &screen_caps::depth_clamp_separate},
    {AMD_gpu_shader_half_float, &screen_caps::gpu_shader_half_float},
    {AMD_performance_monitor, &screen_caps::performance_monitor},
    {AMD_pinned_memory, &screen_caps::pinned_memory},
    {ARB_base_instance, &screen_caps::base_instance},
    {ARB_bindless_texture, &screen_caps::bindless_texture},
    {ARB_buffer_storage, &screen_caps::buffer_storage},
    {ARB_clip_control, &screen_caps::clip_control},
    {ARB_color_buffer_float, &screen_caps::color_buffer_float},
    {ARB_conditional_render_inverted, &screen_caps::conditional_render_inverted},
    {ARB_copy_image, &screen_caps::copy_image},
    {ARB_cull_distance, &screen_caps::cull_distance},
    {ARB_depth_clamp, &screen_caps::depth_clamp},
    {ARB_derivative_control, &screen_caps::derivative_control},
    {ARB_draw_buffers_blend, &screen_caps::draw_buffers_blend},
    {ARB_draw_indirect, &screen_caps::multi_draw_indirect},
    {ARB_draw_instanced, &screen_caps::draw_instanced},
    {ARB_fragment_program_shadow, &screen_caps::fragment_program_shadow},
    {ARB_fragment_shader_interlock, &screen_caps::fragment_shader_interlock},
    {ARB_framebuffer_object, &screen_caps::framebuffer_object},
    {ARB_gl_spirv, &screen_caps::gl_spirv},
    {ARB_gpu_shader_fp64, &screen_caps::doubles},
    {ARB_gpu_shader_int64, &screen_caps::gpu_shader_int64},
    {ARB_indirect_parameters, &screen_caps::indirect_parameters},
    {ARB_instanced_arrays, &screen_caps::instanced_arrays},
    {ARB_occlusion_query2, &screen_caps::occlusion_query2},
    {ARB_pipeline_statistics_query, &screen_caps::pipeline_statistics_query},
    {ARB_pipeline_statistics_query, &screen_caps::pipeline_statistics_query_2},
    {ARB_polygon_offset_clamp, &screen_caps::polygon_offset_clamp},
    {ARB_post_depth_coverage, &screen_caps::post_depth_coverage},
    {ARB_query_buffer_object, &screen_caps::query_buffer_object},
    {ARB_robust_buffer_access_behavior, &screen_caps::robust_buffer_access_behavior},
    {ARB_sample_locations, &screen_caps::sample_locations},
    {ARB_sample_shading, &screen_caps::sample_shading},
    {ARB_seamless_cube_map, &screen_caps::seamless_cube_map},
    {ARB_seamless_cubemap_per_texture, &screen_caps::seamless_cubemap_per_texture},
    {ARB_shader_ballot, &screen_caps::shader_ballot},
    {ARB_shader_clock, &screen_caps::shader_clock},
    {ARB_shader_draw_parameters, &screen_caps::shader_draw_parameters},
    {ARB_shader_group_vote, &screen_caps::shader_group_vote},
    {ARB_shader_stencil_export, &screen_caps::shader_stencil_export},
    {ARB_shader_texture_image_samples, &screen_caps::shader_texture_image_samples},
    {ARB_shader_texture_lod, &screen_caps::shader_texture_lod},
    {ARB_shadow, &screen_caps::fragment_program_shadow},
    {ARB_sparse_texture2, &screen_caps::sparse_texture2},
    {ARB_sparse_texture_clamp, &screen_caps::sparse_texture_clamp},
    {ARB_spirv_extensions, &screen_caps::gl_spirv},
    {ARB_texture_barrier, &screen_caps::texture_barrier},
    {ARB_texture_buffer_object, &screen_caps::texture_buffer_object},
    {ARB_texture_cube_map_array, &screen_caps::texture_cube_map_array},
    {ARB_texture_filter_minmax, &screen_caps::texture_filter_minmax_arb},
    {ARB_texture_filter_minmax, &screen_caps::texture_filter_minmax},
    {ARB_texture_mirror_clamp_to_edge, &screen_caps::texture_mirror_clamp_to_edge},
    {ARB_texture_multisample, &screen_caps::texture_multisample},
    {ARB_texture_non_power_of_two, &screen_caps::texture_non_power_of_two},
    {ARB_texture_query_lod, &screen_caps::texture_query_lod},
    {ARB_texture_swizzle, &screen_caps::texture_swizzle},
    {ARB_texture_view, &screen_caps::texture_view},
    {ARB_timer_query, &screen_caps::timer_query},
    {ARB_transform_feedback2, &screen_caps::transform_feedback2},
    {ARB_transform_feedback3, &screen_caps::transform_feedback3},
    {ARB_transform_feedback_overflow_query, &screen_caps::transform_feedback_overflow_query},
    {ARB_vertex_attrib_64bit, &screen_caps::doubles},
    {ARM_shader_framebuffer_fetch_depth_stencil, &screen_caps::shader_framebuffer_fetch_depth_stencil},
    {ATI_blend_equation_separate, &screen_caps::blend_equation_separate},
    {ATI_meminfo, &screen_caps::meminfo},
    {ATI_texture_mirror_once, &screen_caps::texture_mirror_clamp},
    {EXT_copy_image, &screen_caps::copy_image},
    {EXT_demote_to_helper_invocation, &screen_caps::demote_to_helper_invocation},
    {EXT_depth_bounds_test, &screen_caps::depth_bounds_test},
    {EXT_disjoint_timer_query, &screen_caps::timer_query},
    {EXT_draw_buffers2, &screen_caps::draw_buffers2},
    {EXT_memory_object, &screen_caps::memory_object},
    {EXT_memory_object_fd, &screen_caps::memory_object},
    {EXT_multisampled_render_to_texture, &screen_caps::multisampled_render_to_texture},
    {EXT_semaphore, &screen_caps::semaphore},
    {EXT_semaphore_fd, &screen_caps::semaphore},
    {EXT_shader_image_load_formatted, &screen_caps::shader_image_load_formatted},
    {EXT_shader_image_load_store, &screen_caps::shader_image_load_store},
    {EXT_shader_samples_identical, &screen_caps::shader_samples_identical},
    {EXT_texture_compression_astc_decode_mode, &screen_caps::texture_compression_astc_decode_mode},
    {EXT_texture_filter_anisotropic, &screen_caps::texture_filter_anisotropic},
    {EXT_texture_filter_minmax, &screen_caps::texture_filter_minmax},
    {EXT_texture_mirror_clamp, &screen_caps::texture_mirror_clamp},
    {EXT_texture_shadow_lod, &screen_caps::texture_shadow_lod},
    {EXT_texture_view, &screen_caps::texture_view},
    {EXT_timer_query, &screen_caps::query_time_elapsed},
    {EXT_timer_query, &screen_caps::timer_query},
    {INTEL_blackhole_render, &screen_caps::blackhole_render},
    {INTEL_conservative_rasterization, &screen_caps::conservative_rasterization},
    {INTEL_shader_atomic_float_minmax, &screen_caps::shader_atomic_float_minmax},
    {KHR_blend_equation_advanced, &screen_caps::blend_equation_advanced},
    {NVX_gpu_memory_info, &screen_caps::meminfo},
    {NV_alpha_to_coverage_dither_control, &screen_caps::alpha_to_coverage_dither_control},
    {NV_compute_shader_derivatives, &screen_caps::compute_shader_derivatives},
    {NV_conditional_render, &screen_caps::conditional_render},
    {NV_fill_rectangle, &screen_caps::fill_rectangle},
    {NV_primitive_restart, &screen_caps::primitive_restart},
    {NV_shader_atomic_float, &screen_caps::shader_atomic_float},
    {NV_shader_atomic_int64, &screen_caps::shader_atomic_int64},
    {NV_viewport_array2, &screen_caps::viewport_array2},
    {NV_viewport_swizzle, &screen_caps::viewport_swizzle},
    {OES_standard_derivatives, &screen_caps::standard_derivatives},
    {OES_texture_float_linear, &screen_caps::texture_float_linear},
    {OES_texture_half_float_linear, &screen_caps::texture_half_float_linear},
    {VORL_texture_const_bandwidth, &screen_caps::texture_const_bandwidth},
    {VORL_tile_raster_order, &screen_caps::tile_raster_order},
};

// The options that the compiler and the GL layer read from the constants.
constexpr std::pair<bool context_constants::*, bool frontend_options::*> copied_options[] = {
#define OPTION(name) {&context_constants::name, &frontend_options::name}
    OPTION(allow_extra_pp_tokens),
    OPTION(allow_glsl_120_subset_in_110),
    OPTION(allow_glsl_builtin_const_expression),
    OPTION(allow_glsl_builtin_variable_redeclaration),
    OPTION(allow_glsl_compat_shaders),
    OPTION(allow_glsl_cross_stage_interpolation_mismatch),
    OPTION(allow_glsl_extension_directive_midshader),
    OPTION(allow_glsl_relaxed_es),
    OPTION(allow_higher_compat_version),
    OPTION(allow_vertex_texture_bias),
    OPTION(disable_glsl_line_continuations),
    OPTION(disable_uniform_array_resize),
    OPTION(do_dce_before_clip_cull_analysis),
    OPTION(force_compat_shaders),
    OPTION(force_gl_depth_component_type_int),
    OPTION(force_gl_map_buffer_synchronized),
    OPTION(force_glsl_abs_sqrt),
    OPTION(force_glsl_extensions_warn),
    OPTION(force_integer_tex_nearest),
    OPTION(glsl_ignore_write_to_readonly_var),
    OPTION(glthread_nop_check_framebuffer_status),
#undef OPTION
};

// The same four channels in different byte orders. Sample counts are searched with these as
// alternatives, so a driver needs to support only one of the orders.
constexpr format_list rgba8_formats = {PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_B8G8R8A8_UNORM,
                                       PIPE_FORMAT_A8R8G8B8_UNORM, PIPE_FORMAT_A8B8G8R8_UNORM};
// Alternatives as well: both the rendering and the sampling checks pass as soon as one order is
// supported.
constexpr format_list srgb8_formats = {PIPE_FORMAT_A8B8G8R8_SRGB, PIPE_FORMAT_B8G8R8A8_SRGB, PIPE_FORMAT_A8R8G8B8_SRGB,
                                       PIPE_FORMAT_R8G8B8A8_SRGB};
constexpr format_list depth_formats = {PIPE_FORMAT_Z16_UNORM, PIPE_FORMAT_Z24X8_UNORM, PIPE_FORMAT_X8Z24_UNORM,
                                       PIPE_FORMAT_Z32_UNORM, PIPE_FORMAT_Z32_FLOAT};

// Asks the driver about formats, for one use.
struct format_use {
  // The call operator lets a `format_use` be passed directly as the predicate of the range
  // algorithms below, which then ask with 0 samples. One count stands for both the coverage
  // samples and the stored samples.
  bool operator()(pipe_format format, unsigned samples = 0) const { return supports(format, samples, samples); }
  // Takes the two counts separately for framebuffers that store fewer samples than they rasterise,
  // which `list_multisample_modes` asks about.
  bool supports(pipe_format format, unsigned samples, unsigned storage_samples) const {
    // `bind` is a mask and goes to the driver whole, so a format passes only if it serves all the
    // uses at once, for example sampling and rendering together.
    return screen.is_format_supported(&screen, format, target, samples, storage_samples, bind);
  }
  // The algorithms take the predicate by value. The copy is cheap and still refers to the same
  // screen.
  bool all(format_list formats) const { return std::ranges::all_of(formats, *this); }
  bool any(format_list formats) const { return std::ranges::any_of(formats, *this); }

  // Every two-dimensional format of a compressed layout.
  bool all(format_layout layout) const {
    // Walks the whole format enumeration rather than a list, so a format added to a layout becomes
    // a requirement by itself. Formats whose blocks are deeper than one texel are skipped and
    // cannot make the check fail.
    for (unsigned index = 0; index < PIPE_FORMAT_COUNT; ++index) {
      const auto format = pipe_format(index);
      if (format_has_layout(format, layout) && format_block_depth(format) == 1 && !(*this)(format)) return false;
    }
    // Also reached when no format has the layout, so an empty layout counts as supported.
    return true;
  }

  // The most samples, up to `limit`, that one of the formats can have; 0 when none is supported.
  unsigned max_samples(format_list formats, unsigned limit) const {
    while (limit && std::ranges::none_of(formats, [&](pipe_format format) { return (*this)(format, limit); })) --limit;
    // The loop above tries each count downwards and stops at the first that one format supports.
    // With a limit of 16 and a driver that supports 4 and 8, it asks for 16, 15 and so on down to
    // 8 and returns 8. At 0 it stops without asking, so a limit of 0 gives 0.
    return limit;
  }

  // The struct is filled by brace initialisation, so the order of these three fields is part of
  // how it is used.
  pipe_screen& screen;
  uint32_t bind;
  // The checks on vertex fetching and texel buffers replace this with `PIPE_BUFFER`, as support
  // for a format in a buffer is a separate question from support in a texture.
  pipe_texture_target target = PIPE_TEXTURE_2D;
};

// Keeps references to everything it is given and owns nothing, so it must not outlive the call
// that made it. Some inputs are read from `constants` and `extensions` themselves, such as the
// per-stage limits and ARB_uniform_buffer_object, which no step here sets. They must be in place
// before `run`.
class extension_chooser {
 public:
  // The compatibility profile can have a lower GLSL level than the others, so the level is picked
  // once here and the later steps compare against `glsl_level_` without looking at the API again.
  extension_chooser(pipe_screen& screen, context_constants& constants, context_extensions& extensions,
                    const frontend_options& options, gl_api api)
      : screen_(screen),
        caps_(screen.caps),
        constants_(constants),
        extensions_(extensions),
        options_(options),
        api_(api),
        glsl_level_(api == gl_api::compat ? caps_.glsl_feature_level_compatibility : caps_.glsl_feature_level) {}

  // Each step may rely on those before it.
  void run() {
    // Goes first because many later steps combine these flags with others, for example
    // ARB_sample_shading in `choose_stages`.
    choose_by_capability();
    choose_by_renderable_formats();
    choose_by_sampled_formats();
    // Adds to what the native formats gave. It has to come before `choose_es_compatibility`, which
    // looks at the ASTC flag.
    if (options_.allow_compressed_fallback) choose_decoded_compression();
    copy_options();
    // Sets `native_integers`, ARB_gpu_shader5 and AMD_vertex_shader_layer, which the stage and
    // framebuffer steps read.
    choose_by_shading_language();
    choose_stages();
    choose_sample_counts();
    // Needs `max_samples` and `max_depth_texture_samples` from the step just before.
    if (has(AMD_framebuffer_multisample_advanced)) list_multisample_modes();
    choose_vertex_and_buffer_features();
    choose_framebuffer_features();
    if (caps_.compute) choose_compute();
    // Comes after the shading language, sample count, buffer, framebuffer and compute steps,
    // because its long lists of requirements name flags that each of them sets.
    choose_es_compatibility();
    choose_conservative_rasterisation();
    if (has(ARB_gl_spirv)) list_spirv_extensions();
  }

 private:
  template <std::same_as<gl_extension>... Extensions>
  bool has(Extensions... wanted) const {
    // True only if all the named extensions are on at this moment. A flag that a later step turns
    // on reads as off here, so a new use must be placed after the step that sets it.
    return (extensions_[wanted] && ...);
  }

  template <std::same_as<gl_extension>... Extensions>
  void enable_if(bool condition, Extensions... enabled) {
    ((extensions_[enabled] |= condition), ...);
  }

  // The driver's answer is converted to unsigned, so it suits capabilities that are flags or
  // counts and not ones that could be negative.
  unsigned stage_param(gl_shader_stage stage, pipe_shader_cap cap) const {
    return unsigned(screen_.get_shader_param(&screen_, stage, cap));
  }

  void choose_by_capability() {
    // An extension may have several rows in the table, and `enable_if` ORs them.
    // ARB_pipeline_statistics_query, for instance, is offered if either of its two capabilities is
    // set. A row with a false capability does not clear a flag that is already on.
    for (const auto [extension, capability] : capability_extensions) enable_if(caps_.*capability, extension);
    // The capabilities from here to ARB_texture_gather are tested as numbers: zero means the
    // feature is absent and a nonzero value turns the extension on.
    enable_if(caps_.max_texture_array_layers, EXT_texture_array);
    enable_if(caps_.max_stream_output_buffers, EXT_transform_feedback);
    enable_if(caps_.max_window_rectangles, EXT_window_rectangles);
    enable_if(caps_.framebuffer_msaa_constraints, AMD_framebuffer_multisample_advanced);
    enable_if(caps_.shader_subgroup_size, KHR_shader_subgroup);
    enable_if(caps_.sparse_buffer_page_size, ARB_sparse_buffer);
    enable_if(caps_.max_sparse_texture_size, ARB_sparse_texture);
    enable_if(caps_.max_texture_gather_components, ARB_texture_gather);
    // The ARB extension asks for an anisotropy of at least 16, while the EXT one in the table
    // needs only the capability. A driver with a maximum of 8 therefore offers only the EXT one.
    enable_if(caps_.texture_filter_anisotropic && caps_.max_texture_anisotropy >= 16, ARB_texture_filter_anisotropic);
    // Needs the debug flag too, so a driver with string markers does not offer this in ordinary
    // runs.
    enable_if(caps_.string_marker && st_debug(ST_DEBUG_GREMEDY), GREMEDY_string_marker);
    // One of the two places that take an extension away. The table has already copied the
    // capability, so this must stay after the loop, where it withdraws the extension if memory
    // objects are not supported.
    extensions_[VORL_texture_const_bandwidth] &= caps_.memory_object;
  }

  void choose_by_renderable_formats() {
    // Both bits are asked for together, so a format that can be sampled but not rendered to does
    // not count in the checks below.
    const format_use color{screen_, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_RENDER_TARGET};
    // Plain assignment, unlike the flags: an earlier value is overwritten. The next line reads it.
    extensions_.srgb_rendering = color.any(srgb8_formats);
    enable_if(extensions_.srgb_rendering && caps_.framebuffer_srgb, ARB_framebuffer_sRGB);
    enable_if(color.any({PIPE_FORMAT_R10G10B10A2_UINT, PIPE_FORMAT_B10G10R10A2_UINT}) && glsl_level_ >= 130,
              ARB_texture_rgb10_a2ui);
    // Needs the signed and the unsigned format, whereas the check before it accepts either channel
    // order of a single format.
    enable_if(color.all({PIPE_FORMAT_R32G32B32A32_UINT, PIPE_FORMAT_R32G32B32A32_SINT}) && glsl_level_ >= 130,
              EXT_texture_integer);
    enable_if(color(PIPE_FORMAT_R11G11B10_FLOAT), EXT_packed_float);
    enable_if(color.all({PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8G8_UNORM}), ARB_texture_rg);
    enable_if(color.all({PIPE_FORMAT_R16_UNORM, PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16G16B16A16_UNORM}),
              EXT_texture_norm16);
    enable_if(color.all({PIPE_FORMAT_R8_SNORM, PIPE_FORMAT_R8G8_SNORM, PIPE_FORMAT_R8G8B8A8_SNORM,
                         PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R16G16_SNORM, PIPE_FORMAT_R16G16B16A16_SNORM}),
              EXT_render_snorm);
    enable_if(color.all({PIPE_FORMAT_R16_FLOAT, PIPE_FORMAT_R16G16_FLOAT, PIPE_FORMAT_R16G16B16A16_FLOAT}),
              EXT_color_buffer_half_float);
    // Full floats build on half floats: a driver that renders the 32-bit formats but lacks one of
    // the 16-bit ones gets neither extension. This has to follow the half-float check.
    enable_if(has(EXT_color_buffer_half_float) &&
                  color.all({PIPE_FORMAT_R32_FLOAT, PIPE_FORMAT_R32G32_FLOAT, PIPE_FORMAT_R32G32B32A32_FLOAT}),
              EXT_color_buffer_float);

    // Adds blending to the sampled and rendered uses, since a device may render to 32-bit floats
    // without being able to blend them.
    const format_use blended{screen_, color.bind | PIPE_BIND_BLENDABLE};
    const format_use depth{screen_, PIPE_BIND_SAMPLER_VIEW | PIPE_BIND_DEPTH_STENCIL};
    enable_if(blended(PIPE_FORMAT_R32G32B32A32_FLOAT), EXT_float_blend);
    enable_if(depth.all({PIPE_FORMAT_Z32_FLOAT, PIPE_FORMAT_Z32_FLOAT_S8X24_UINT}), ARB_depth_buffer_float);
  }

  void choose_by_sampled_formats() {
    enable_if(sampled_(PIPE_FORMAT_R32G32B32A32_FLOAT), OES_texture_float);
    enable_if(sampled_(PIPE_FORMAT_R16G16B16A16_FLOAT), OES_texture_half_float);
    // Reads the two flags set just above, so it must stay below them.
    enable_if(has(OES_texture_float, OES_texture_half_float), ARB_texture_float);
    enable_if(sampled_(PIPE_FORMAT_R9G9B9E5_FLOAT), EXT_texture_shared_exponent);
    enable_if(sampled_(PIPE_FORMAT_R8G8B8A8_SNORM), EXT_texture_snorm);
    enable_if(sampled_.any(srgb8_formats), EXT_texture_sRGB, EXT_texture_sRGB_decode);
    enable_if(sampled_(PIPE_FORMAT_R8_SRGB), EXT_texture_sRGB_R8);
    enable_if(sampled_(PIPE_FORMAT_R8G8_SRGB), EXT_texture_sRGB_RG8);
    enable_if(sampled_.any({PIPE_FORMAT_R10G10B10A2_UNORM, PIPE_FORMAT_B10G10R10A2_UNORM}),
              EXT_texture_type_2_10_10_10_REV);
    enable_if(sampled_.any({PIPE_FORMAT_UYVY, PIPE_FORMAT_YUYV}), VORL_ycbcr_texture);
    enable_if(sampled_.any({PIPE_FORMAT_X24S8_UINT, PIPE_FORMAT_S8X24_UINT}), ARB_stencil_texturing,
              ARB_texture_stencil8);

    enable_if(sampled_.all(
                  {PIPE_FORMAT_RGTC1_UNORM, PIPE_FORMAT_RGTC1_SNORM, PIPE_FORMAT_RGTC2_UNORM, PIPE_FORMAT_RGTC2_SNORM}),
              ARB_texture_compression_rgtc);
    enable_if(sampled_.all(
                  {PIPE_FORMAT_LATC1_UNORM, PIPE_FORMAT_LATC1_SNORM, PIPE_FORMAT_LATC2_UNORM, PIPE_FORMAT_LATC2_SNORM}),
              EXT_texture_compression_latc);
    // Needs only the unsigned two-channel format, so it can be offered where the full LATC set is
    // not.
    enable_if(sampled_(PIPE_FORMAT_LATC2_UNORM), ATI_texture_compression_3dc);
    enable_if(sampled_.all({PIPE_FORMAT_DXT1_RGB, PIPE_FORMAT_DXT1_RGBA, PIPE_FORMAT_DXT3_RGBA, PIPE_FORMAT_DXT5_RGBA}),
              EXT_texture_compression_s3tc, EXT_texture_compression_dxt1);
    // Asks for the whole layout rather than the four linear formats of the line before, so a
    // driver that lacks one of the other S3TC formats gets the linear extensions but not this one.
    enable_if(sampled_.all(FORMAT_LAYOUT_S3TC), EXT_texture_compression_s3tc_srgb);
    enable_if(sampled_.all(FORMAT_LAYOUT_BPTC), ARB_texture_compression_bptc);
    enable_if(sampled_.all(FORMAT_LAYOUT_FXT1), THREE_DFX_texture_compression_FXT1);
    enable_if(sampled_.all(FORMAT_LAYOUT_ATC), AMD_compressed_ATC_texture);
    // Only the two-dimensional block sizes are tested. That is enough for the sliced 3D extension
    // too, because it stores a volume as slices of two-dimensional blocks.
    enable_if(sampled_.all(FORMAT_LAYOUT_ASTC), KHR_texture_compression_astc_ldr,
              KHR_texture_compression_astc_sliced_3d);
    // Plain RGBA8 is enough, as ETC1 data can be decoded into it. This does not depend on
    // `allow_compressed_fallback`, unlike the other decoded formats.
    enable_if(sampled_.any({PIPE_FORMAT_ETC1_RGB8, PIPE_FORMAT_R8G8B8A8_UNORM}), OES_compressed_ETC1_RGB8_texture);
  }

  // Textures that are decoded as they are uploaded.
  void choose_decoded_compression() {
    // The checks in this method are on the uncompressed formats that hold the decoded texels, not
    // on the compressed ones.
    const bool rgba = sampled_(PIPE_FORMAT_R8G8B8A8_UNORM), srgb = sampled_(PIPE_FORMAT_R8G8B8A8_SRGB);
    enable_if(rgba, EXT_texture_compression_s3tc, EXT_texture_compression_dxt1);
    enable_if(srgb, EXT_texture_compression_s3tc_srgb);
    // ASTC textures come in linear and sRGB forms, so both targets are needed.
    enable_if(rgba && srgb, KHR_texture_compression_astc_ldr, KHR_texture_compression_astc_sliced_3d);
    // BPTC also has floating-point formats, which need a half-float target besides the two 8-bit
    // ones.
    enable_if(rgba && srgb && sampled_(PIPE_FORMAT_R16G16B16X16_FLOAT), ARB_texture_compression_bptc);
    // RGTC has one and two channels, each signed or unsigned, hence four targets. LATC below
    // follows the same pattern with luminance and luminance-alpha.
    enable_if(
        sampled_.all({PIPE_FORMAT_R8_UNORM, PIPE_FORMAT_R8_SNORM, PIPE_FORMAT_R8G8_UNORM, PIPE_FORMAT_R8G8_SNORM}),
        ARB_texture_compression_rgtc);
    enable_if(
        sampled_.all({PIPE_FORMAT_L8_UNORM, PIPE_FORMAT_L8_SNORM, PIPE_FORMAT_L8A8_UNORM, PIPE_FORMAT_L8A8_SNORM}),
        EXT_texture_compression_latc);
    enable_if(sampled_(PIPE_FORMAT_L8A8_UNORM), ATI_texture_compression_3dc);
  }

  void copy_options() {
    // ORed, so an option can switch a constant on but a false option does not switch off one that
    // is already set.
    for (const auto [constant, option] : copied_options) constants_.*constant |= options_.*option;
    constants_.alias_shader_extension = options_.alias_shader_extension;
    constants_.force_gl_vendor = options_.force_gl_vendor;
    constants_.force_gl_renderer = options_.force_gl_renderer;
    constants_.options_sha1 = options_.options_sha1;
    // The user's option wins and selects the mode that covers variables and outputs. Without it
    // the driver's number is cast to the enumeration, so the two must keep the same numbering.
    constants_.glsl_zero_init = options_.glsl_zero_init ? glsl_zero_init_mode::variables_and_outputs
                                                        : glsl_zero_init_mode(caps_.glsl_zero_init);
    // Needs all three: the compatibility profile, the option and the driver's support. Other APIs
    // get false even when the option is on.
    constants_.draw_out_of_order_permitted =
        api_ == gl_api::compat && options_.allow_draw_out_of_order && caps_.draw_out_of_order;
    // A version above the supported level is ignored and the constant keeps its value. At level
    // 330, a forced 150 is taken and a forced 450 is not. The first test keeps out zero, which
    // would pass the second.
    if (options_.force_glsl_version > 0 && unsigned(options_.force_glsl_version) <= glsl_level_)
      constants_.force_glsl_version = options_.force_glsl_version;
  }

  void choose_by_shading_language() {
    constants_.glsl_version = caps_.glsl_feature_level;
    constants_.glsl_version_compat = caps_.glsl_feature_level_compatibility;
    // Must follow the two assignments, which would otherwise undo it. It changes only
    // `glsl_version`: the checks below use `glsl_level_`, so an override does not alter which
    // extensions they choose.
    apply_glsl_version_override(constants_);

    // Below GLSL 1.30 integers count as native only if both the vertex and the fragment stage have
    // them, since the constant is one setting for the whole context.
    constants_.native_integers = glsl_level_ >= 130 || (stage_param(VORL_SHADER_VERTEX, PIPE_SHADER_CAP_INTEGERS) &&
                                                        stage_param(VORL_SHADER_FRAGMENT, PIPE_SHADER_CAP_INTEGERS));
    // True is stored as all ones where integers are native, and otherwise as the bits of the float
    // 1.0, which are 0x3f800000.
    constants_.uniform_boolean_true = constants_.native_integers ? ~0u : std::bit_cast<uint32_t>(1.0f);
    constants_.no_bounding_box_output = true;
    enable_if(constants_.native_integers, EXT_shader_integer_mix);
    // Below 1.30 the rest is skipped and `max_clip_planes` keeps the value it came with.
    if (glsl_level_ < 130) return;

    // A report of 0 or 1 is not used as a count and gives the full `MAX_CLIP_PLANES`. Larger
    // reports are capped at that constant.
    constants_.max_clip_planes =
        caps_.max_clip_distances > 1 ? std::min(caps_.max_clip_distances, MAX_CLIP_PLANES) : MAX_CLIP_PLANES;
    enable_if(true, ARB_conservative_depth, OES_depth_texture_cube_map, ARB_shading_language_packing,
              ARB_shading_language_420pack, ARB_texture_query_levels, ARB_shader_bit_encoding, ARB_arrays_of_arrays,
              VORL_shader_integer_functions);
    // The capability is a grade, not a flag: 1 gives OVR_multiview only, and 2 gives both
    // extensions.
    enable_if(caps_.multiview >= 1, OVR_multiview);
    enable_if(caps_.multiview >= 2, OVR_multiview2);
    // Combines a flag from the line above with one from the capability table.
    enable_if(has(OVR_multiview, EXT_multisampled_render_to_texture), OVR_multiview_multisampled_render_to_texture);
    enable_if(caps_.shader_integer_functions2 && caps_.gpu_shader_int64, INTEL_shader_integer_functions2);
    enable_if(glsl_level_ >= 140, EXT_gpu_shader4, EXT_texture_buffer_object);
    enable_if(glsl_level_ >= 140 && constants_.max_transform_feedback_buffers && caps_.enhanced_layouts,
              ARB_enhanced_layouts);
    enable_if(glsl_level_ >= 150 && caps_.vs_layer_viewport, AMD_vertex_shader_layer);
    enable_if(glsl_level_ >= 400 && !options_.disable_arb_gpu_shader5, ARB_gpu_shader5);
    // A second way to the same flag, for ES contexts with ESSL 3.20. `disable_arb_gpu_shader5`
    // affects only the way above.
    enable_if(api_ == gl_api::es2 && caps_.essl_feature_level >= 320, ARB_gpu_shader5);
    enable_if(glsl_level_ >= 410, ARB_shader_precision);
  }

  void choose_stages() {
    constexpr unsigned least_invocations = 32;
    const bool es31 = caps_.essl_feature_level >= 310;
    // A nonzero instruction limit shows that the stage exists. Compatibility contexts must reach
    // GLSL 4.00 as well, while the other APIs need only the stage.
    enable_if(
        constants_.stage[VORL_SHADER_TESS_CTRL].max_instructions && (api_ != gl_api::compat || glsl_level_ >= 400),
        ARB_tessellation_shader);
    enable_if((glsl_level_ >= 400 || es31) && constants_.stage[VORL_SHADER_GEOMETRY].max_instructions &&
                  constants_.max_geometry_shader_invocations >= least_invocations,
              OES_geometry_shader);
    // Adds to the table, which offers this extension where multi-draw indirect is supported. An ES
    // 3.1 context gets it without that capability.
    enable_if(es31 && api_ == gl_api::es2, ARB_draw_indirect);
    enable_if(has(ARB_sample_shading, ARB_gpu_shader5), OES_sample_shading);
    // The stream qualifier needs GL_ARB_gpu_shader5 or GLSL 4.00. Where GL_ARB_transform_feedback3 is offered the
    // context keeps its four streams all the same, as programs written for it expect: a shader that cannot name a
    // stream emits to the first, and the queries of the others count nothing.
    if (!has(ARB_gpu_shader5) && !has(ARB_transform_feedback3)) constants_.max_vertex_streams = 1;

    constexpr unsigned few_indirections = 8;
    // Packing is turned off only if both hold: the fragment stage allows at most 8 texture
    // indirections, and there is no transform feedback. With 8 indirections and transform
    // feedback, varyings are still packed.
    constants_.disable_varying_packing =
        constants_.stage[VORL_SHADER_FRAGMENT].max_tex_indirections <= few_indirections && !has(EXT_transform_feedback);
    constants_.disable_transform_feedback_packing = !caps_.packed_stream_output;
    constants_.prefer_pot_aligned_varyings = caps_.prefer_pot_aligned_varyings;
  }

  void choose_sample_counts() {
    constexpr unsigned most_samples = 16, most_samples_without_attachments = 32;
    const format_use image{screen_, PIPE_BIND_SHADER_IMAGE};
    // This count becomes the upper limit for the colour, depth and integer searches below. If 8 is
    // the most that can be rendered, they start from 8 and cannot report 16, even if the device
    // could sample that many. The image search starts from 16 on its own.
    const unsigned samples = constants_.max_samples = rendered_.max_samples(rgba8_formats, most_samples);
    constants_.max_image_samples = image.max_samples(rgba8_formats, most_samples);
    constants_.max_color_texture_samples = sampled_.max_samples(rgba8_formats, samples);
    constants_.max_depth_texture_samples = sampled_.max_samples(depth_formats, samples);
    // Integer multisample buffers are rendered to as well as sampled, and devices may render fewer samples of them.
    const format_use rendered_and_sampled{screen_, PIPE_BIND_RENDER_TARGET | PIPE_BIND_SAMPLER_VIEW};
    constants_.max_integer_samples = rendered_and_sampled.max_samples({PIPE_FORMAT_R8G8B8A8_SINT}, samples);
    // No format is given because this is the limit for a framebuffer that has no attachments. It
    // may be higher than `max_samples`.
    constants_.max_framebuffer_samples = rendered_.max_samples({PIPE_FORMAT_NONE}, most_samples_without_attachments);

    // Holds only when the best count is exactly 1. The multisample extensions are then offered
    // although there is no real multisampling, while a count of 0 offers nothing here.
    constants_.single_sample_msaa = samples == 1 && caps_.single_sample_msaa;
    enable_if(samples > 1 || constants_.single_sample_msaa, EXT_framebuffer_multisample,
              EXT_framebuffer_multisample_blit_scaled);
    enable_if(constants_.single_sample_msaa, ARB_texture_multisample);
  }

  void list_multisample_modes() {
    const format_use depth{screen_, PIPE_BIND_DEPTH_STENCIL};
    // A reference, so the countdown below lowers the constant itself and leaves the final count in
    // it.
    unsigned& most_colors = constants_.max_color_framebuffer_samples = 16;
    // Captures `most_colors` by reference, so each turn of the loop tests the lowered count. The
    // stored count stays at `max_samples` throughout.
    const auto has_colors = [&](pipe_format format) {
      return rendered_.supports(format, most_colors, constants_.max_samples);
    };
    while (most_colors && std::ranges::none_of(rgba8_formats, has_colors)) --most_colors;
    constants_.max_color_framebuffer_storage_samples = constants_.max_samples;
    constants_.max_depth_stencil_framebuffer_samples = constants_.max_depth_texture_samples;

    // Visits the combinations where colors >= depths >= stored >= 2 and keeps those the driver
    // accepts, as {colors, stored, depths}. With both limits at 4 and a driver that takes only
    // powers of two, the list is {2,2,2}, {4,2,2}, {4,2,4}, {4,4,4}. Combinations beyond
    // `MAX_MULTISAMPLE_MODES` are dropped, which protects the array.
    for (unsigned colors = 2; colors <= most_colors; ++colors)
      for (unsigned depths = 2; depths <= std::min(colors, constants_.max_depth_texture_samples); ++depths)
        for (unsigned stored = 2; stored <= depths; ++stored)
          if (constants_.num_multisample_modes < MAX_MULTISAMPLE_MODES && depth(PIPE_FORMAT_Z32_FLOAT, depths) &&
              rendered_.supports(PIPE_FORMAT_R8G8B8A8_UNORM, colors, stored))
            constants_.multisample_modes[constants_.num_multisample_modes++] = {int(colors), int(stored), int(depths)};
  }

  void choose_vertex_and_buffer_features() {
    const format_use fetched{screen_, PIPE_BIND_VERTEX_BUFFER, PIPE_BUFFER};
    enable_if(fetched(PIPE_FORMAT_B8G8R8A8_UNORM), ARB_vertex_array_bgra);
    enable_if(fetched(PIPE_FORMAT_R11G11B10_FLOAT), ARB_vertex_type_10f_11f_11f_rev);
    enable_if(
        fetched.all({PIPE_FORMAT_R10G10B10A2_UNORM, PIPE_FORMAT_R10G10B10A2_SNORM, PIPE_FORMAT_R10G10B10A2_USCALED,
                     PIPE_FORMAT_R10G10B10A2_SSCALED, PIPE_FORMAT_B10G10R10A2_UNORM, PIPE_FORMAT_B10G10R10A2_SNORM,
                     PIPE_FORMAT_B10G10R10A2_USCALED, PIPE_FORMAT_B10G10R10A2_SSCALED}),
        ARB_vertex_type_2_10_10_10_rev);
    // Both flags come from the capability table, so no further query is needed.
    enable_if(has(ARB_transform_feedback2, ARB_draw_instanced), ARB_transform_feedback_instanced);

    // The compatibility profile has buffer textures of luminance and the like, which take a swizzle.
    if (api_ == gl_api::compat && caps_.buffer_sampler_view_rgba_only) extensions_[ARB_texture_buffer_object] = false;
    // Follows the withdrawal on the line above, so a compatibility context that lost the extension
    // also leaves the buffer limits unset and the dependent extensions off.
    if (!has(ARB_texture_buffer_object)) return;
    const format_use texels{screen_, PIPE_BIND_SAMPLER_VIEW, PIPE_BUFFER};
    constants_.max_texture_buffer_size = caps_.max_texel_buffer_elements;
    constants_.texture_buffer_offset_alignment = caps_.texture_buffer_offset_alignment;
    // The alignment doubles as the capability: zero means that ranges are not supported.
    enable_if(caps_.texture_buffer_offset_alignment, ARB_texture_buffer_range);
    enable_if(texels.all({PIPE_FORMAT_R32G32B32_FLOAT, PIPE_FORMAT_R32G32B32_UINT, PIPE_FORMAT_R32G32B32_SINT}),
              ARB_texture_buffer_object_rgb32);
    // Reads the two flags decided just above, and also needs images in compute shaders.
    enable_if(constants_.stage[VORL_SHADER_COMPUTE].max_image_uniforms &&
                  has(ARB_texture_buffer_range, ARB_texture_buffer_object_rgb32),
              EXT_texture_buffer);
  }

  void choose_framebuffer_features() {
    enable_if(constants_.max_dual_source_draw_buffers && !options_.disable_blend_func_extended,
              ARB_blend_func_extended);
    // `fetches` is true for a nonzero count, and `fetches_all` only if each render target can be
    // fetched. With 1 fetch target and 8 render targets, the advanced blend equations are offered
    // but the framebuffer fetch extensions are not.
    const bool fetches = caps_.max_framebuffer_fetch_targets,
               fetches_all = fetches && caps_.max_framebuffer_fetch_targets >= caps_.max_render_targets;
    enable_if(fetches, KHR_blend_equation_advanced);
    enable_if(fetches && caps_.framebuffer_fetch_coherent, KHR_blend_equation_advanced_coherent);
    enable_if(fetches_all, EXT_shader_framebuffer_fetch_non_coherent);
    enable_if(fetches_all && caps_.framebuffer_fetch_coherent, EXT_shader_framebuffer_fetch);

    constants_.max_viewports = std::min(caps_.max_viewports, MAX_VIEWPORTS);
    // The viewport extensions need the full `MAX_VIEWPORTS`. With fewer, the count is still
    // recorded but the bounds are left alone and none of the extensions in this block is enabled.
    if (constants_.max_viewports == MAX_VIEWPORTS) {
      // The range is lopsided by one: -32768 to 32767 from GLSL 4.00 on, and -16384 to 16383 below
      // it.
      const float bound = glsl_level_ >= 400 ? 32768 : 16384;
      constants_.viewport_bounds_min = -bound;
      constants_.viewport_bounds_max = bound - 1;
      enable_if(true, ARB_viewport_array, ARB_fragment_layer_viewport);
      enable_if(has(AMD_vertex_shader_layer), AMD_vertex_shader_viewport_index);
      enable_if(has(AMD_vertex_shader_layer) && caps_.tes_layer_viewport, ARB_shader_viewport_layer_array);
    }

    // Either of two conditions is enough: fixed minima of 4 samples and 2048 layers, or limits
    // without attachments that are no lower than those for textures. A device with 2 samples can
    // still qualify by the second.
    const bool meets_minima = constants_.max_samples >= 4 && constants_.max_framebuffer_layers >= 2048;
    const bool meets_texture_limits = constants_.max_framebuffer_samples >= constants_.max_samples &&
                                      constants_.max_framebuffer_layers >= constants_.max_array_texture_layers;
    enable_if(caps_.framebuffer_no_attachments && (meets_minima || meets_texture_limits),
              ARB_framebuffer_no_attachments);
    // Follows a pointer, so the fragment stage's `nir_options` must be set before `run`. The mask
    // tells whether doubles are done entirely in software, in which case the depth copy is not
    // offered even though `doubles` is set.
    const uint32_t emulated_doubles = constants_.compiler_options[VORL_SHADER_FRAGMENT].nir_options->fp64_expand_mask;
    enable_if(constants_.native_integers && has(ARB_stencil_texturing) && caps_.doubles &&
                  !(emulated_doubles & lower_doubles_full_software),
              NV_copy_depth_to_color);
  }

  void choose_compute() {
    constexpr unsigned least_invocations = 1024;
    // Asks for one compute limit. The answer starts as three zeros, so a limit with a single value
    // leaves the other two at 0 and the caller takes element 0. Values are capped at 2147483646
    // before they are narrowed; without that, 4294967296 would become 0.
    const auto ask = [&](pipe_compute_cap cap) {
      std::array<uint64_t, 3> answer{};
      screen_.get_compute_param(&screen_, PIPE_SHADER_IR_NIR, cap, answer.data());
      std::array<unsigned, 3> limits;
      std::ranges::transform(answer, limits.begin(),
                             [](uint64_t value) { return unsigned(std::min<uint64_t>(value, INT32_MAX - 1)); });
      return limits;
    };
    constants_.max_compute_work_group_count = ask(PIPE_COMPUTE_CAP_MAX_GRID_SIZE);
    constants_.max_compute_work_group_size = ask(PIPE_COMPUTE_CAP_MAX_BLOCK_SIZE);
    constants_.max_compute_work_group_invocations = ask(PIPE_COMPUTE_CAP_MAX_THREADS_PER_BLOCK)[0];
    constants_.max_compute_shared_memory_size = ask(PIPE_COMPUTE_CAP_MAX_LOCAL_SIZE)[0];
    // The limits above are recorded even if this fails. The image and atomic counter flags are not
    // set by this class, so they must have been on from the start.
    enable_if(constants_.max_compute_work_group_invocations >= least_invocations &&
                  has(ARB_shader_image_load_store, ARB_shader_atomic_counters),
              ARB_compute_shader);
    if (!has(ARB_compute_shader)) return;

    // Zero means that variable group sizes are not supported: the sizes below then become 0 and
    // the extension stays off.
    const unsigned variable = constants_.max_compute_variable_group_invocations =
        ask(PIPE_COMPUTE_CAP_MAX_VARIABLE_THREADS_PER_BLOCK)[0];
    // No axis can be larger than the total number of invocations. With fixed sizes of 1024, 1024,
    // 64 and a variable limit of 512, the result is 512, 512, 64.
    std::ranges::transform(constants_.max_compute_work_group_size, constants_.max_compute_variable_group_size.begin(),
                           [&](unsigned size) { return std::min(size, variable); });
    enable_if(variable, ARB_compute_variable_group_size);
  }

  void choose_es_compatibility() {
    constexpr unsigned least_vertex_samplers = 16;
    // ES 3 restarts primitives at a fixed index, so a driver that supports only that form meets
    // the requirement as well as one with full primitive restart.
    enable_if(glsl_level_ >= 130 && has(ARB_uniform_buffer_object) &&
                  (has(NV_primitive_restart) || caps_.primitive_restart_fixed_index) &&
                  constants_.stage[VORL_SHADER_VERTEX].max_texture_image_units >= least_vertex_samplers &&
                  sampled_.all({PIPE_FORMAT_R8G8B8A8_UNORM, PIPE_FORMAT_R8G8B8A8_SRGB, PIPE_FORMAT_R16_UNORM,
                                PIPE_FORMAT_R16G16_UNORM, PIPE_FORMAT_R16_SNORM, PIPE_FORMAT_R16G16_SNORM}),
              ARB_ES3_compatibility);
    // Includes ARB_ES3_compatibility, so the order of the two checks matters. Most of the other
    // flags come from earlier steps.
    enable_if(constants_.stage[VORL_SHADER_FRAGMENT].max_image_uniforms &&
                  has(ARB_ES3_compatibility, ARB_arrays_of_arrays, ARB_compute_shader, ARB_draw_indirect,
                      ARB_explicit_uniform_location, ARB_framebuffer_no_attachments, ARB_shader_atomic_counters,
                      ARB_shader_image_load_store, ARB_shader_image_size, ARB_shader_storage_buffer_object,
                      ARB_shading_language_packing, ARB_stencil_texturing, ARB_texture_multisample, ARB_gpu_shader5,
                      EXT_shader_integer_mix),
              ARB_ES3_1_compatibility);
    // Continues if either desktop compatibility with ES 3.1 was reached or the driver has ESSL
    // 3.10 itself. The code below therefore cannot assume that ARB_ES3_1_compatibility is on.
    if (!has(ARB_ES3_1_compatibility) && caps_.essl_feature_level < 310) return;

    enable_if(true, EXT_primitive_bounding_box);
    enable_if(has(OES_geometry_shader, ARB_texture_cube_map_array), EXT_texture_cube_map_array);
    enable_if(has(OES_geometry_shader, ARB_viewport_array), OES_viewport_array);
    // The shared requirements of the two extensions below. Adding one here restricts both.
    if (!has(OES_geometry_shader, ARB_tessellation_shader, ARB_gpu_shader5, ARB_draw_buffers_blend, EXT_texture_buffer,
             ARB_texture_cube_map_array, ARB_texture_stencil8, ARB_texture_multisample))
      return;
    enable_if(constants_.stage[VORL_SHADER_FRAGMENT].max_image_uniforms &&
                  has(KHR_texture_compression_astc_ldr, KHR_blend_equation_advanced, OES_sample_shading, EXT_copy_image,
                      EXT_texture_sRGB_decode),
              ANDROID_extension_pack_es31a);
    // Tests ARB_ES3_1_compatibility again, because a driver may have come this far through its
    // ESSL level alone.
    enable_if(has(ARB_ES3_1_compatibility, ARB_robust_buffer_access_behavior, ARB_copy_image,
                  ARB_draw_elements_base_vertex, ARB_sample_shading),
              ARB_ES3_2_compatibility);
  }

  void choose_conservative_rasterisation() {
    // These are the base requirements, so if one is missing the dilate and pre-snap variants are
    // not offered either, whatever their own capabilities say. A bias precision of 0 or 1 bits is
    // not enough.
    if (!caps_.conservative_raster_post_snap_triangles || !caps_.conservative_raster_post_snap_points_lines ||
        !caps_.conservative_raster_post_depth_coverage || constants_.max_subpixel_precision_bias_bits <= 1)
      return;
    enable_if(true, NV_conservative_raster);
    enable_if(caps_.max_conservative_raster_dilate >= 0.75f, NV_conservative_raster_dilate);
    enable_if(caps_.conservative_raster_pre_snap_triangles, NV_conservative_raster_pre_snap_triangles);
    // The general pre-snap extension needs triangles as well as points and lines, while the one
    // before it needs triangles only.
    enable_if(caps_.conservative_raster_pre_snap_triangles && caps_.conservative_raster_pre_snap_points_lines,
              NV_conservative_raster_pre_snap);
  }

  void list_spirv_extensions() {
    // The entries are assigned, not ORed, so earlier values for these five are replaced. Three of
    // them mirror GL flags, which must be final by now.
    auto& offered = constants_.spirv_extensions;
    offered[SPV_KHR_shader_ballot] = has(ARB_shader_ballot);
    offered[SPV_KHR_shader_draw_parameters] = has(ARB_shader_draw_parameters);
    offered[SPV_KHR_storage_buffer_storage_class] = true;
    offered[SPV_KHR_subgroup_vote] = has(ARB_shader_group_vote);
    offered[SPV_KHR_variable_pointers] = caps_.spirv_variable_pointers;
  }

  pipe_screen& screen_;
  const screen_caps& caps_;
  context_constants& constants_;
  context_extensions& extensions_;
  const frontend_options& options_;
  const gl_api api_;
  // Fixed at construction from the driver's figures. It can differ from `constants_.glsl_version`,
  // which the environment may override.
  const unsigned glsl_level_;
  // Must be declared after `screen_`: members are initialised in the order of declaration, and
  // these two bind to that reference.
  const format_use sampled_{screen_, PIPE_BIND_SAMPLER_VIEW}, rendered_{screen_, PIPE_BIND_RENDER_TARGET};
};

}  // namespace

// Adds to `constants` and `extensions` instead of resetting them, so the caller must hand them
// over with the per-stage limits, layer limits and compiler options filled in.
// `num_multisample_modes` is also appended to from its current value, so a second call on the same
// constants would list the modes again.
void st_init_extensions(pipe_screen& screen, context_constants& constants, context_extensions& extensions,
                        const frontend_options& options, gl_api api) {
  extension_chooser(screen, constants, extensions, options, api).run();
}

}  // namespace brelind
