// What a driver can do. The initial values suit a minimal driver; each driver overwrites what it really implements,
// after screen_caps_init. The limits of single shader stages are asked through get_shader_param.
#pragma once

#include <cstdint>

#include "compiler/types/primitive.h"

namespace brelind {

enum pipe_dmabuf_flags : uint32_t { PIPE_DMABUF_IMPORT = 1u << 0, PIPE_DMABUF_EXPORT = 1u << 1 };

enum pipe_texture_transfer_flags : uint32_t {
  PIPE_TEXTURE_TRANSFER_BLIT = 1u << 0,     // blits convert faster than the CPU
  PIPE_TEXTURE_TRANSFER_COMPUTE = 1u << 1,  // compute shaders may convert
};

enum pipe_border_color_quirks : uint32_t {
  PIPE_BORDER_COLOR_NEEDS_SWIZZLE = 1u << 0,   // the view's swizzle is not applied to it
  PIPE_BORDER_COLOR_NEEDS_FORMAT = 1u << 2,    // pipe_sampler_state::border_color_format must be set
  PIPE_BORDER_COLOR_ALPHA_NOT_LAST = 1u << 3,  // alpha and luminance-alpha formats keep alpha in red or green
};

enum pipe_context_priority_flags : uint32_t {
  PIPE_CONTEXT_PRIORITY_LOW = 1u << 0,
  PIPE_CONTEXT_PRIORITY_MEDIUM = 1u << 1,
  PIPE_CONTEXT_PRIORITY_HIGH = 1u << 2,
  PIPE_CONTEXT_PRIORITY_REALTIME = 1u << 3,
};

// When the last vertex stage has to write the point size of the GL state itself.
enum pipe_point_size_mode : uint8_t {
  PIPE_POINT_SIZE_SHADER_ALWAYS,     // the driver takes the size from the shader only
  PIPE_POINT_SIZE_RASTERIZER,        // never: the driver uses pipe_rasterizer_state::point_size
  PIPE_POINT_SIZE_SHADER_OVERRIDES,  // the driver cannot ignore a size that the application's shader writes
};

// What vertex buffer offsets, strides and element offsets must be multiples of.
enum pipe_vertex_input_alignment : uint8_t {
  PIPE_VERTEX_INPUT_ALIGNMENT_NONE,
  PIPE_VERTEX_INPUT_ALIGNMENT_4BYTE,
  PIPE_VERTEX_INPUT_ALIGNMENT_ELEMENT,  // the size of one component
};

inline constexpr uint32_t PIPE_ALL_PRIM_MODES = (1u << VORL_PRIM_COUNT) - 1;
inline constexpr uint32_t PIPE_UNKNOWN_PCI_ID = ~0u;

struct screen_caps {
  // The device.
  int accelerated = 0;  // 0: renders on the CPU
  uint32_t vendor_id = PIPE_UNKNOWN_PCI_ID, device_id = PIPE_UNKNOWN_PCI_ID;
  uint32_t pci_group = 0, pci_bus = 0, pci_device = 0, pci_function = 0;
  uint32_t video_memory = 0;  // MiB
  bool unified_memory = false;
  uint32_t dmabuf = 0;                 // pipe_dmabuf_flags
  uint32_t context_priority_mask = 0;  // pipe_context_priority_flags
  bool native_fence_fd = false;        // fences are exported and imported as sync files
  bool device_reset_status_query = false;
  bool protected_context = false;
  bool protected_surface = false;
  bool throttle = true;  // keep at most one frame in flight
  bool string_marker = false;
  bool hardware_gl_select = false;  // GL_SELECT runs in a geometry shader
  uint32_t timer_resolution = 0;    // nanoseconds
  uint32_t query_timestamp_bits = 64;

  // Features that stand for one extension each, and for those that share its flag.
  bool texture_non_power_of_two = false;                // ARB_texture_non_power_of_two
  bool texture_filter_anisotropic = false;              // EXT_texture_filter_anisotropic
  bool occlusion_query2 = false;                        // ARB_occlusion_query2
  bool fragment_program_shadow = true;                  // ARB_fragment_program_shadow
  bool texture_swizzle = false;                         // ARB_texture_swizzle
  bool texture_mirror_clamp = false;                    // EXT_texture_mirror_clamp
  bool blend_equation_separate = false;                 // ATI_blend_equation_separate
  bool primitive_restart = false;                       // NV_primitive_restart
  bool draw_buffers2 = false;                           // EXT_draw_buffers2
  bool draw_buffers_blend = false;                      // ARB_draw_buffers_blend
  bool depth_clamp = false;                             // ARB_depth_clamp
  bool depth_clamp_separate = false;                    // AMD_depth_clamp_separate
  bool shader_stencil_export = false;                   // ARB_shader_stencil_export
  bool draw_instanced = false;                          // ARB_draw_instanced
  bool instanced_arrays = false;                        // ARB_instanced_arrays
  bool seamless_cube_map = false;                       // ARB_seamless_cube_map
  bool seamless_cubemap_per_texture = false;            // ARB_seamless_cubemap_per_texture
  bool conditional_render = false;                      // NV_conditional_render
  bool texture_barrier = false;                         // ARB_texture_barrier
  bool transform_feedback2 = false;                     // ARB_transform_feedback2
  bool color_buffer_float = false;                      // ARB_color_buffer_float
  bool base_instance = false;                           // ARB_base_instance
  bool timer_query = false;                             // ARB_timer_query
  bool texture_multisample = false;                     // ARB_texture_multisample
  bool texture_cube_map_array = false;                  // ARB_texture_cube_map_array
  bool texture_buffer_object = false;                   // ARB_texture_buffer_object
  bool pipeline_statistics_query = false;               // ARB_pipeline_statistics_query
  bool buffer_storage = true;                           // ARB_buffer_storage
  bool texture_query_lod = false;                       // ARB_texture_query_lod
  bool sample_shading = false;                          // ARB_sample_shading
  bool multi_draw_indirect = false;                     // ARB_multi_draw_indirect
  bool derivative_control = false;                      // ARB_derivative_control
  bool conditional_render_inverted = false;             // ARB_conditional_render_inverted
  bool texture_view = false;                            // ARB_texture_view
  bool clip_control = false;                            // ARB_clip_control
  bool polygon_offset_clamp = false;                    // ARB_polygon_offset_clamp
  bool pinned_memory = false;                           // AMD_pinned_memory
  bool texture_float_linear = false;                    // OES_texture_float_linear
  bool texture_half_float_linear = false;               // OES_texture_half_float_linear
  bool depth_bounds_test = false;                       // EXT_depth_bounds_test
  bool shader_texture_image_samples = false;            // ARB_shader_texture_image_samples
  bool copy_image = false;                              // ARB_copy_image
  bool shader_draw_parameters = false;                  // ARB_shader_draw_parameters
  bool indirect_parameters = false;                     // ARB_indirect_parameters
  bool query_buffer_object = false;                     // ARB_query_buffer_object
  bool meminfo = false;                                 // ATI_meminfo
  bool robust_buffer_access_behavior = false;           // ARB_robust_buffer_access_behavior
  bool cull_distance = false;                           // ARB_cull_distance
  bool shader_group_vote = false;                       // ARB_shader_group_vote
  bool transform_feedback3 = false;                     // ARB_transform_feedback3
  bool gpu_shader_half_float = false;                   // AMD_gpu_shader_half_float
  bool gpu_shader_int64 = false;                        // ARB_gpu_shader_int64
  bool shader_clock = false;                            // ARB_shader_clock
  bool fill_rectangle = false;                          // NV_fill_rectangle
  bool shader_ballot = false;                           // ARB_shader_ballot
  bool post_depth_coverage = false;                     // ARB_post_depth_coverage
  bool bindless_texture = false;                        // ARB_bindless_texture
  bool transform_feedback_overflow_query = false;       // ARB_transform_feedback_overflow_query
  bool memory_object = false;                           // EXT_memory_object
  bool tile_raster_order = false;                       // VORL_tile_raster_order
  bool semaphore = false;                               // EXT_semaphore
  bool conservative_rasterization = false;              // INTEL_conservative_rasterization
  bool sample_locations = false;                        // ARB_sample_locations
  bool texture_mirror_clamp_to_edge = false;            // ARB_texture_mirror_clamp_to_edge
  bool multisampled_render_to_texture = false;          // EXT_multisampled_render_to_texture
  bool shader_atomic_float = false;                     // NV_shader_atomic_float
  bool pipeline_statistics_query_2 = false;             // ARB_pipeline_statistics_query
  bool compute_shader_derivatives = false;              // NV_compute_shader_derivatives
  bool shader_image_load_formatted = false;             // EXT_shader_image_load_formatted
  bool fragment_shader_interlock = false;               // ARB_fragment_shader_interlock
  bool shader_atomic_float_minmax = false;              // INTEL_shader_atomic_float_minmax
  bool shader_texture_lod = false;                      // ARB_shader_texture_lod
  bool standard_derivatives = false;                    // OES_standard_derivatives
  bool texture_shadow_lod = false;                      // EXT_texture_shadow_lod
  bool shader_samples_identical = false;                // EXT_shader_samples_identical
  bool shader_image_load_store = false;                 // EXT_shader_image_load_store
  bool gl_spirv = false;                                // ARB_gl_spirv
  bool demote_to_helper_invocation = false;             // EXT_demote_to_helper_invocation
  bool blackhole_render = false;                        // INTEL_blackhole_render
  bool viewport_swizzle = false;                        // NV_viewport_swizzle
  bool viewport_array2 = false;                         // NV_viewport_array2
  bool alpha_to_coverage_dither_control = false;        // NV_alpha_to_coverage_dither_control
  bool shader_atomic_int64 = false;                     // NV_shader_atomic_int64
  bool texture_filter_minmax = false;                   // EXT_texture_filter_minmax
  bool sparse_texture2 = false;                         // ARB_sparse_texture2
  bool sparse_texture_clamp = false;                    // ARB_sparse_texture_clamp
  bool shader_framebuffer_fetch_depth_stencil = false;  // ARM_shader_framebuffer_fetch_depth_stencil
  bool texture_const_bandwidth = false;                 // VORL_texture_const_bandwidth
  bool performance_monitor = false;                     // AMD_performance_monitor
  bool texture_compression_astc_decode_mode = false;    // EXT_texture_compression_astc_decode_mode
  bool framebuffer_object = false;                      // ARB_framebuffer_object: attachments may differ in size
  bool framebuffer_no_attachments = false;              // ARB_framebuffer_no_attachments
  bool framebuffer_srgb = true;               // ARB_framebuffer_sRGB: a surface may differ from its resource in sRGB
  bool texture_filter_minmax_arb = false;     // ARB_texture_filter_minmax, which allows it for some formats only
  bool blend_equation_advanced = false;       // KHR_blend_equation_advanced, without help from the shader
  bool enhanced_layouts = false;              // ARB_enhanced_layouts: shader arrays may share slots by component
  bool shader_integer_functions2 = false;     // INTEL_shader_integer_functions2
  bool doubles = false;                       // ARB_gpu_shader_fp64 and ARB_vertex_attrib_64bit
  bool compute = false;                       // ARB_compute_shader
  bool query_time_elapsed = false;            // EXT_timer_query
  bool occlusion_query = false;               // ARB_occlusion_query really counts
  bool spirv_variable_pointers = false;       // SPV_KHR_variable_pointers
  uint32_t multiview = 0;                     // 1: OVR_multiview, 2: OVR_multiview2 too
  uint32_t framebuffer_msaa_constraints = 0;  // not 0: AMD_framebuffer_multisample_advanced

  // Fixed-function state that the driver handles. What is false is compiled into the shaders.
  bool flatshade = true;
  bool alpha_test = true;
  bool two_sided_color = true;
  bool vertex_color_clamped = true;
  bool fragment_color_clamped = false;
  bool force_persample_interp = false;
  bool gl_clamp = true;      // PIPE_TEX_WRAP_CLAMP and PIPE_TEX_WRAP_MIRROR_CLAMP
  bool texture_rect = true;  // unnormalised coordinates
  pipe_point_size_mode point_size = PIPE_POINT_SIZE_RASTERIZER;
  uint32_t max_clip_distances = 1;  // 0: no user clip planes; 1: eight of them

  // Vertices and draws.
  uint32_t supported_prim_modes = PIPE_ALL_PRIM_MODES;  // bit n for vorl_prim n
  uint32_t supported_restart_prim_modes = PIPE_ALL_PRIM_MODES;
  bool primitive_restart_fixed_index = false;  // restarts at the all-ones index
  bool primitive_restart_for_patches = false;
  bool emulate_nonfixed_restart_index = false;  // other restart indices must be rewritten
  bool quads_follow_provoking_vertex = false;
  bool user_vertex_buffers = false;
  bool vertex_buffer_negative_offsets = false;
  pipe_vertex_input_alignment vertex_input_alignment = PIPE_VERTEX_INPUT_ALIGNMENT_NONE;
  uint32_t max_vertex_buffers = 16;
  uint32_t max_vertex_attrib_stride = 2048;
  uint32_t max_vertex_element_src_offset = 2047;
  bool indirect_draw_count = false;     // one indirect draw may hold several commands
  bool indirect_partial_stride = true;  // their stride may be less than the size of a command
  bool draw_vertex_state = false;
  bool draw_out_of_order = true;                   // GL may reorder draws where the result is the same
  bool specialised_vertex_arrays = true;           // one vertex buffer for each attribute costs nothing
  bool current_values_use_const_uploader = false;  // constant buffers can be bound as vertex buffers
  uint32_t immediate_buffer_size = 512 * 1024;     // bytes of the glBegin/glEnd vertex store

  // Stream output.
  uint32_t max_stream_output_buffers = 0;
  uint32_t max_stream_output_separate_components = 4;
  uint32_t max_stream_output_interleaved_components = 64;
  uint32_t max_vertex_streams = 0;
  bool packed_stream_output = true;           // captured varyings may share slots
  bool viewport_transform_in_shader = false;  // the driver rewrites the position output, so a copy is captured
  bool point_size_clamped_in_shader = false;  // likewise the point size

  // Shaders. Language levels are times 100.
  uint32_t glsl_feature_level = 120;
  uint32_t glsl_feature_level_compatibility = 120;
  uint32_t essl_feature_level = 0;  // 0: whatever follows from the extensions
  uint32_t glsl_zero_init = 0;      // a glsl_zero_init_mode
  bool shareable_shaders = true;    // a shader may be bound in any context of the screen
  bool texcoord_semantic = false;   // texture and sprite coordinates have slots of their own, not generic ones
  bool vs_layer_viewport = false;   // vertex shaders may write the layer and the viewport index
  bool tes_layer_viewport = false;
  bool vs_window_space_position = false;
  bool fs_coord_origin_upper_left = false;
  bool fs_coord_origin_lower_left = false;
  bool fs_coord_pixel_center_half_integer = false;
  bool fs_coord_pixel_center_integer = false;
  bool position_is_system_value = false;  // of the fragment; likewise the next two
  bool point_coord_is_system_value = false;
  bool face_is_system_value = false;
  bool point_coord_origin_upper_left = true;  // the driver honours sprite_coord_mode for the point coordinate
  bool tess_levels_as_inputs = false;
  bool samplers_as_derefs = false;  // the driver wants NIR derefs, not indices; likewise the next two
  bool images_as_derefs = true;
  bool atomics_as_derefs = false;
  bool image_store_formatted = false;   // image stores need no declared format
  bool texture_gather_offsets = false;  // four offsets in one gather
  bool tg4_component_in_swizzle = false;
  bool texture_lz_ops = false;  // TGSI's level-zero texture opcodes
  bool legacy_math_rules = false;
  bool load_constbuf = false;    // constant buffers are read with LOAD, at any 32-bit offset
  bool packed_uniforms = false;  // the default uniform block is not padded to vec4s
  bool pack_half_float = false;
  bool prefer_real_buffer_in_constbuf0 = false;
  bool prefer_immediate_arrays_as_uniforms = true;
  bool prefer_pot_aligned_varyings = false;
  uint32_t max_varyings = 8;
  uint32_t max_shader_patch_varyings = 0;
  uint32_t max_geometry_output_vertices = 0;
  uint32_t max_geometry_total_output_components = 0;
  uint32_t max_geometry_shader_invocations = 32;
  uint32_t shader_subgroup_size = 0;
  uint32_t shader_subgroup_supported_stages = 0;    // bit n for stage n
  uint32_t shader_subgroup_supported_features = 0;  // GL_SUBGROUP_FEATURE_*
  bool shader_subgroup_quad_all_stages = false;

  // Buffers. A combined limit of 0 is derived from the stages.
  uint32_t constant_buffer_offset_alignment = 1;
  uint32_t max_constant_buffer_size = 0;
  uint32_t shader_buffer_offset_alignment = 0;  // 0: no storage buffers
  uint32_t max_shader_buffer_size = 128 * 1024 * 1024;
  uint32_t max_combined_shader_buffers = 0;
  uint32_t max_combined_hw_atomic_counters = 0;
  uint32_t max_combined_hw_atomic_counter_buffers = 0;
  uint32_t max_combined_shader_output_resources = 0;
  uint32_t min_map_buffer_alignment = 64;
  uint32_t sparse_buffer_page_size = 0;
  bool invalidate_buffer = false;               // invalidate_resource takes buffers
  bool map_unsynchronized_thread_safe = false;  // PIPE_MAP_THREAD_SAFE
  bool draw_with_mapped_buffers = true;         // even if the map is not persistent
  bool buffer_sub_data_through_upload = true;   // the GL thread may turn glBufferSubData into a copy

  // Textures.
  uint32_t max_texture_2d_size = 0;
  uint32_t max_texture_3d_levels = 0;
  uint32_t max_texture_cube_levels = 0;
  uint32_t max_texture_array_layers = 0;
  uint32_t max_texture_megabytes = 1024;
  uint32_t max_texel_buffer_elements = 65536;
  uint32_t texture_buffer_offset_alignment = 256;  // 0: views cover whole buffers
  bool buffer_sampler_view_rgba_only = false;      // views of buffers cannot swizzle
  bool sampler_view_target = false;                // a view's target may differ from its resource's
  bool surface_reinterpret_blocks = true;          // a surface may view compressed blocks as texels
  bool generate_mipmap = false;
  bool astc_void_extents_need_flush = false;  // their denormal colours must be flushed to zero
  int32_t min_texel_offset = -8, max_texel_offset = 7;
  int32_t min_texture_gather_offset = -8, max_texture_gather_offset = 7;
  uint32_t max_texture_gather_components = 0;
  float max_texture_anisotropy = 0;
  float max_texture_lod_bias = 0;
  uint32_t border_color_quirks = 0;                              // pipe_border_color_quirks
  uint32_t texture_transfer_modes = PIPE_TEXTURE_TRANSFER_BLIT;  // pipe_texture_transfer_flags
  uint32_t texture_upload_memory_budget = 0;                     // bytes in flight; 0: unlimited
  uint32_t max_sparse_texture_size = 0;
  uint32_t max_sparse_3d_texture_size = 0;
  uint32_t max_sparse_array_texture_layers = 0;
  bool sparse_texture_full_array_cube_mipmaps = false;

  // Rasterisation.
  uint32_t max_viewports = 1;
  uint32_t viewport_subpixel_bits = 0;
  uint32_t rasterizer_subpixel_bits = 4;
  uint32_t max_window_rectangles = 0;
  float min_line_width = 0, max_line_width = 0;
  float min_line_width_smooth = 0, max_line_width_smooth = 0;
  float line_width_granularity = 0;
  float min_point_size = 0, max_point_size = 0;
  float min_point_size_smooth = 0, max_point_size_smooth = 0;
  float point_size_granularity = 0;
  bool conservative_raster_post_snap_triangles = false;
  bool conservative_raster_post_snap_points_lines = false;
  bool conservative_raster_pre_snap_triangles = false;
  bool conservative_raster_pre_snap_points_lines = false;
  bool conservative_raster_post_depth_coverage = false;
  uint32_t max_conservative_raster_subpixel_precision_bias = 0;
  float min_conservative_raster_dilate = 0, max_conservative_raster_dilate = 0;
  float conservative_raster_dilate_granularity = 0;

  // Render targets.
  uint32_t max_render_targets = 1;
  uint32_t max_dual_source_render_targets = 0;
  uint32_t max_framebuffer_fetch_targets = 0;
  bool framebuffer_fetch_coherent = false;
  bool mixed_colorbuffer_formats = false;
  bool mixed_color_depth_bits = false;  // colour and depth buffers of a config may differ in size
  bool single_sample_msaa = false;      // offer multisampling although every resource has one sample
  bool clear_scissored = false;
  bool dithering = true;
  bool independent_blend_always = false;  // fill in every target of a blend state
};

}  // namespace brelind
