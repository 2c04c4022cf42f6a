// A context's implementation limits and compiler switches. The initial values suit a minimal driver; the state
// tracker raises them from the screen while the context is created, and they never change afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "compiler/program/gl_api.h"
#include "compiler/program/gl_maxima.h"
#include "khronos/gl.h"

namespace brelind {

struct nir_shader_compiler_options;

// An answer of glGetShaderPrecisionFormat.
struct precision_format {
  uint16_t range_min, range_max, precision;
};

// The limits of one shader stage.
struct stage_limits {
  // Assembly programs.
  unsigned max_instructions = 16384;
  unsigned max_alu_instructions = 16384;
  unsigned max_tex_instructions = 16384;
  unsigned max_tex_indirections = 16384;
  unsigned max_attribs = 16;  // in the vertex stage: GL_MAX_VERTEX_ATTRIBS
  unsigned max_temps = 256;
  unsigned max_address_regs = 0;
  unsigned max_address_offset = 4096;
  unsigned max_parameters = 4096;
  unsigned max_local_params = MAX_PROGRAM_LOCAL_PARAMS;
  unsigned max_env_params = MAX_PROGRAM_ENV_PARAMS;

  // GLSL.
  unsigned max_uniform_components = MAX_UNIFORM_COMPONENTS;
  unsigned max_input_components = 64;
  unsigned max_output_components = 64;
  precision_format low_float{127, 127, 23}, medium_float{127, 127, 23}, high_float{127, 127, 23};
  precision_format low_int{24, 24, 0}, medium_int{24, 24, 0}, high_int{24, 24, 0};
  unsigned max_uniform_blocks = 12;
  uint64_t max_combined_uniform_components = 65536;
  unsigned max_texture_image_units = MAX_SAMPLERS;
  unsigned max_atomic_buffers = 0;
  unsigned max_atomic_counters = 0;
  unsigned max_image_uniforms = 0;
  unsigned max_shader_storage_blocks = 8;
};

// How the shaders of one stage are to be compiled.
struct stage_compiler_options {
  const nir_shader_compiler_options* nir_options = nullptr;  // the screen's
  unsigned max_if_depth = UINT32_MAX;

  bool lower_continue_statements = false;
  bool lower_indirect_temporaries = false;
  bool lower_indirect_uniforms = false;
  bool lower_subroutines = false;
  bool forbid_indirect_sampler_indexing = false;

  // Which medium and low precision values become 16-bit ones.
  bool lower_precision_float16 = false;
  bool lower_precision_int16 = false;
  bool lower_precision_derivatives = false;
  bool lower_precision_float16_uniforms = false;
  bool lower_precision_constants = false;

  bool prefer_dot_products = false;  // transform by matrix rows, not columns (VORL_MVP_DP4)
  bool position_always_invariant = false;
  bool position_always_precise = false;

  // Varying slots of built-in outputs that the driver alters, so that transform feedback has to capture a copy.
  uint64_t xfb_copied_builtin_outputs = 0;
};

enum class glsl_zero_init_mode : uint8_t { none, variables_and_outputs, variables_and_parameters };

enum spirv_extension : uint8_t {
  SPV_KHR_16bit_storage,
  SPV_KHR_device_group,
  SPV_KHR_multiview,
  SPV_KHR_shader_ballot,
  SPV_KHR_shader_draw_parameters,
  SPV_KHR_storage_buffer_storage_class,
  SPV_KHR_subgroup_vote,
  SPV_KHR_variable_pointers,
  SPV_AMD_gcn_shader,
  SPV_EXTENSION_COUNT,
};

// A combination that GL_AMD_framebuffer_multisample_advanced offers.
struct multisample_mode {
  int color_samples, color_storage_samples, depth_stencil_samples;
};

struct context_constants {
  // The context itself.
  GLbitfield context_flags = 0;  // GL_CONTEXT_FLAG_*
  GLbitfield profile_mask = GL_CONTEXT_COMPATIBILITY_PROFILE_BIT;
  GLenum reset_strategy = GL_NO_RESET_NOTIFICATION;
  bool robust_access = false;
  GLenum context_release_behavior = GL_CONTEXT_RELEASE_BEHAVIOR_FLUSH;
  uint64_t max_server_wait_timeout = 0x7fffffff'7fffffff;

  // Textures.
  unsigned max_texture_megabytes = 1024;
  unsigned max_texture_size = MAX_TEXTURE_SIZE;
  unsigned max_3d_texture_levels = MAX_TEXTURE_LEVELS;
  unsigned max_cube_texture_levels = MAX_TEXTURE_LEVELS;
  unsigned max_array_texture_layers = 64;
  unsigned max_rectangle_texture_size = MAX_TEXTURE_SIZE;
  unsigned max_texture_coord_units = MAX_TEXTURE_COORD_UNITS;
  unsigned max_texture_units = MAX_TEXTURE_COORD_UNITS;
  unsigned max_combined_texture_image_units = MAX_COMBINED_TEXTURE_IMAGE_UNITS;
  float max_texture_max_anisotropy = 16;
  float max_texture_lod_bias = 14;
  unsigned max_texture_buffer_size = 65536;
  unsigned texture_buffer_offset_alignment = 1;
  int min_program_texel_offset = -8, max_program_texel_offset = 7;
  int min_program_texture_gather_offset = -8, max_program_texture_gather_offset = 7;
  unsigned max_program_texture_gather_components = 0;
  unsigned max_sparse_texture_size = 0;
  unsigned max_sparse_3d_texture_size = 0;
  unsigned max_sparse_array_texture_layers = 0;
  bool sparse_texture_full_array_cube_mipmaps = false;

  // Vertices and primitives.
  uint32_t driver_supported_prim_mask = ~0u;  // bit n: the driver draws GL mode n itself
  unsigned max_elements = 3000;               // GL_MAX_ELEMENTS_VERTICES and GL_MAX_ELEMENTS_INDICES
  uint64_t max_element_index = UINT32_MAX;
  unsigned max_vertex_attrib_stride = 2048;
  unsigned max_vertex_attrib_relative_offset = 2047;
  unsigned max_vertex_attrib_bindings = MAX_VERTEX_GENERIC_ATTRIBS;
  unsigned immediate_buffer_size = 512 * 1024;  // bytes of the glBegin/glEnd vertex store
  unsigned list_vertex_store_size = 1 << 20;    // bytes of a display list's, at which open primitives are cut
  bool quads_follow_provoking_vertex_convention = true;
  GLenum layer_and_viewport_provoking_vertex = GL_UNDEFINED_VERTEX;
  bool primitive_restart_for_patches = false;
  bool primitive_restart_fixed_index = false;

  // Fixed function.
  unsigned max_clip_planes = 6;  // also the clip, cull and combined distances
  unsigned max_lights = MAX_LIGHTS;
  float max_shininess = 128;
  float max_spot_exponent = 128;
  unsigned max_program_matrices = MAX_PROGRAM_MATRICES;
  unsigned max_program_matrix_stack_depth = MAX_PROGRAM_MATRIX_STACK_DEPTH;

  // Rasterisation.
  unsigned subpixel_bits = 4;
  float min_point_size = 1, max_point_size = 60;
  float min_point_size_smooth = 1, max_point_size_smooth = 60;
  float point_size_granularity = 0.1f;
  float min_line_width = 1, max_line_width = 10;
  float min_line_width_smooth = 1, max_line_width_smooth = 10;
  float line_width_granularity = 0.1f;
  unsigned max_viewport_width = MAX_TEXTURE_SIZE, max_viewport_height = MAX_TEXTURE_SIZE;
  unsigned max_viewports = 1;
  unsigned viewport_subpixel_bits = 0;
  float viewport_bounds_min = 0, viewport_bounds_max = 0;
  unsigned max_window_rectangles = 0;
  float min_fragment_interpolation_offset = -0.5f, max_fragment_interpolation_offset = 0.5f;
  unsigned max_subpixel_precision_bias_bits = 0;
  std::array<float, 2> conservative_raster_dilate_range{};
  float conservative_raster_dilate_granularity = 0;

  // Framebuffers and sample counts.
  unsigned max_draw_buffers = MAX_DRAW_BUFFERS;
  unsigned max_dual_source_draw_buffers = 0;
  unsigned max_color_attachments = MAX_COLOR_ATTACHMENTS;
  unsigned max_renderbuffer_size = MAX_TEXTURE_SIZE;
  unsigned max_framebuffer_width = 0, max_framebuffer_height = 0, max_framebuffer_layers = 0;
  unsigned max_framebuffer_samples = 0;
  unsigned max_samples = 0;
  unsigned max_color_texture_samples = 1, max_depth_texture_samples = 1, max_integer_samples = 1;
  unsigned max_image_samples = 0;
  unsigned max_color_framebuffer_samples = 0;
  unsigned max_color_framebuffer_storage_samples = 0;
  unsigned max_depth_stencil_framebuffer_samples = 0;
  std::array<multisample_mode, MAX_MULTISAMPLE_MODES> multisample_modes{};
  unsigned num_multisample_modes = 0;
  bool single_sample_msaa = false;  // multisampling is offered with one sample, which then satisfies OpenGL 3.0

  // Buffers and the resources of shaders.
  unsigned min_map_buffer_alignment = 64;
  unsigned sparse_buffer_page_size = 0;
  unsigned max_uniform_locations = MAX_UNIFORM_COMPONENTS * VORL_SHADER_STAGES;
  unsigned max_combined_uniform_blocks = 36;
  unsigned max_uniform_buffer_bindings = 36;
  unsigned max_uniform_block_size = 16384;
  unsigned uniform_buffer_offset_alignment = 1;
  unsigned max_combined_shader_storage_blocks = 8;
  unsigned max_shader_storage_buffer_bindings = 8;
  unsigned max_shader_storage_block_size = 128 * 1024 * 1024;
  unsigned shader_storage_buffer_offset_alignment = 256;
  unsigned max_atomic_buffer_bindings = MAX_COMBINED_ATOMIC_BUFFERS;
  unsigned max_atomic_buffer_size = MAX_ATOMIC_COUNTERS * ATOMIC_COUNTER_SIZE;
  unsigned max_combined_atomic_buffers = MAX_COMBINED_ATOMIC_BUFFERS;
  unsigned max_combined_atomic_counters = MAX_ATOMIC_COUNTERS;
  unsigned max_image_units = 0;
  unsigned max_combined_image_uniforms = 0;
  unsigned max_combined_shader_output_resources = 0;

  // Shader stages. Both arrays are indexed by stage.
  std::array<stage_limits, VORL_SHADER_STAGES> stage;
  std::array<stage_compiler_options, VORL_SHADER_STAGES> compiler_options;
  unsigned max_varying_vectors = 16;
  unsigned max_geometry_output_vertices = 256;
  unsigned max_geometry_total_output_components = 1024;
  unsigned max_geometry_shader_invocations = 32;
  unsigned max_patch_vertices = 32;
  unsigned max_tess_gen_level = 64;
  unsigned max_tess_patch_components = 120;
  unsigned max_tess_control_total_output_components = 4096;
  std::array<unsigned, 3> max_compute_work_group_count{65535, 65535, 65535};
  std::array<unsigned, 3> max_compute_work_group_size{1024, 1024, 64};
  unsigned max_compute_work_group_invocations = 0;
  unsigned max_compute_shared_memory_size = 0;
  std::array<unsigned, 3> max_compute_variable_group_size{512, 512, 64};
  unsigned max_compute_variable_group_invocations = 512;
  unsigned subgroup_size = 0;
  GLbitfield subgroup_supported_stages = 0;    // GL_*_SHADER_BIT
  GLbitfield subgroup_supported_features = 0;  // GL_SUBGROUP_FEATURE_*
  bool subgroup_quad_all_stages = false;

  // Transform feedback.
  unsigned max_transform_feedback_buffers = MAX_FEEDBACK_BUFFERS;
  unsigned max_transform_feedback_separate_components = 128;
  unsigned max_transform_feedback_interleaved_components = 128;
  unsigned max_vertex_streams = 1;

  // Shading languages. Versions are times 100.
  unsigned glsl_version = 120;
  unsigned glsl_version_compat = 120;
  unsigned num_program_binary_formats = 0;
  unsigned num_shader_binary_formats = 0;
  std::array<bool, SPV_EXTENSION_COUNT> spirv_extensions{};

  // What the driver wants of the compiler and the linker.
  bool native_integers = false;
  uint32_t uniform_boolean_true = 0x3f800000;  // 1.0f without native integers
  bool packed_driver_uniform_storage = false;  // uniforms lie at 32-bit offsets, not in whole vec4s
  bool has_half_float_packing = false;
  bool frag_coord_is_sysval = false;
  bool point_coord_is_sysval = false;
  bool front_facing_is_sysval = false;
  bool tess_levels_as_inputs = false;
  bool no_bounding_box_output = false;
  bool lower_const_arrays_to_uniforms = true;
  bool tolerate_too_many_uniforms = false;
  bool disable_varying_packing = false;
  bool disable_transform_feedback_packing = false;
  bool prefer_pot_aligned_varyings = false;
  bool use_std430_as_default_packing = false;
  bool never_add_point_size = false;
  bool emulate_advanced_blending = false;  // in the fragment shader, through framebuffer fetch
  bool keep_temporary_names = false;       // readable IR, for VORL_GLSL

  // What the driver wants of the GL layer.
  bool hw_accel_select = false;
  bool specialised_vertex_arrays = false;
  bool vertex_buffer_offset_is_int32 = false;
  bool draw_out_of_order_permitted = false;
  bool force_float32_tex_nearest = false;  // 32-bit float textures cannot be filtered
  bool map_unsynchronized_thread_safe = false;
  bool buffer_sub_data_through_upload = false;
  bool draw_with_mapped_buffers = false;
  bool bitmap_uses_red = false;  // glBitmap textures are R8, not A8

  // Workarounds for applications, named like the driconf options that they copy.
  unsigned force_glsl_version = 0;  // 0: none
  glsl_zero_init_mode glsl_zero_init = glsl_zero_init_mode::none;
  bool force_glsl_extensions_warn = false;
  bool force_compat_shaders = false;
  bool force_glsl_abs_sqrt = false;
  bool allow_glsl_compat_shaders = false;
  bool allow_higher_compat_version = false;
  bool allow_extra_pp_tokens = false;
  bool allow_glsl_extension_directive_midshader = false;
  bool allow_glsl_120_subset_in_110 = false;
  bool allow_glsl_builtin_const_expression = false;
  bool allow_glsl_relaxed_es = false;
  bool allow_glsl_builtin_variable_redeclaration = false;
  bool allow_glsl_cross_stage_interpolation_mismatch = false;
  bool allow_vertex_texture_bias = false;
  bool glsl_ignore_write_to_readonly_var = false;
  bool disable_glsl_line_continuations = false;
  bool disable_uniform_array_resize = false;
  bool do_dce_before_clip_cull_analysis = false;
  bool force_integer_tex_nearest = false;
  bool force_gl_map_buffer_synchronized = false;
  bool force_gl_depth_component_type_int = false;
  bool glthread_nop_check_framebuffer_status = false;
  std::string alias_shader_extension, force_gl_vendor, force_gl_renderer;  // empty: none
  std::array<uint8_t, 20> options_sha1{};                                  // of all driconf options
};

// Resets the record to the initial values, with those that depend on the stage or the API.
void init_implementation_limits(context_constants& constants, gl_api api);

}  // namespace brelind
