// What a shader is and what it uses. Front ends fill the settings, information gathering recomputes the usage masks
// and counts, and drivers read both. The record is plain data: `shader_info{}` is all zero.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <type_traits>

#include "compiler/types/primitive.h"
#include "compiler/types/shader_enums.h"
#include "compiler/types/shader_slots.h"
#include "compiler/types/system_values.h"

namespace brelind {

inline constexpr unsigned MAX_XFB_BUFFERS = 4;
inline constexpr unsigned MAX_INLINABLE_UNIFORMS = 4;

struct vertex_shader_info {
  uint64_t double_inputs;
  uint8_t blit_sgprs_amd : 4;  // words of blit arguments that the driver passes to the shader
  bool window_space_position : 1;
  bool needs_edge_flag : 1;
};

// Shared by the control and the evaluation stage.
struct tess_shader_info {
  uint64_t tcs_same_invocation_inputs_read;
  uint64_t tcs_cross_invocation_inputs_read;
  uint64_t tcs_cross_invocation_outputs_read;
  tess_primitive_mode primitive_mode;
  gl_tess_spacing spacing;
  uint8_t tcs_vertices_out;
  bool ccw : 1;
  bool point_mode : 1;
};

struct geometry_shader_info {
  vorl_prim output_primitive;
  vorl_prim input_primitive;
  uint16_t vertices_out;
  uint8_t invocations;
  uint8_t vertices_in;
  uint8_t active_stream_mask;
  bool uses_end_primitive : 1;
};

struct fragment_shader_info {
  uint32_t advanced_blend_modes;  // bit n for gl_advanced_blend_mode n
  gl_frag_depth_layout depth_layout;
  gl_frag_depth_layout stencil_front_layout;
  gl_frag_depth_layout stencil_back_layout;
  glsl_interp_mode color0_interp;
  glsl_interp_mode color1_interp;
  bool color0_sample : 1;
  bool color0_centroid : 1;
  bool color1_sample : 1;
  bool color1_centroid : 1;
  bool uses_discard : 1;
  bool uses_fbfetch_output : 1;
  bool fbfetch_output_is_coherent : 1;
  bool color_is_dual_source : 1;
  bool require_full_quads : 1;
  bool quad_derivatives : 1;
  bool needs_quad_helper_invocations : 1;
  bool uses_sample_qualifier : 1;
  bool uses_sample_shading : 1;
  bool early_fragment_tests : 1;
  bool early_and_late_fragment_tests : 1;
  bool inner_coverage : 1;
  bool post_depth_coverage : 1;
  bool pixel_center_integer : 1;
  bool origin_upper_left : 1;
  bool pixel_interlock_ordered : 1;
  bool pixel_interlock_unordered : 1;
  bool sample_interlock_ordered : 1;
  bool sample_interlock_unordered : 1;
  bool untyped_color_outputs : 1;  // the outputs' bits go to the targets whatever their types
};

// Shared by compute shaders and kernels.
struct compute_shader_info {
  uint32_t ptr_size;  // in bits; kernels only
  std::array<uint16_t, 3> workgroup_size_hint;
  uint8_t user_data_components_amd : 4;            // of load_user_data_amd that the driver fills
  std::array<uint32_t, 3> static_workgroup_count;  // of a work-graph node; zero where the dispatch decides
  bool uses_workgroup_pointer_params : 1;
  bool uses_cooperative_matrix : 1;
};

struct task_shader_info {
  std::array<uint32_t, 3> launch_counts;  // mesh workgroups, where the shader launches a constant number
};

struct mesh_shader_info {
  uint64_t ms_cross_invocation_output_access;
  uint16_t max_vertices_out;
  uint16_t max_primitives_out;
  vorl_prim primitive_type;
  bool nv : 1;
};

struct shader_info {
  const char* name;  // owned by the shader, like `label`; either may be null
  const char* label;
  std::array<uint8_t, 32> source_blake3;
  gl_shader_stage stage;
  gl_shader_stage next_stage;  // VORL_SHADER_NONE when unknown

  uint8_t num_textures;
  uint8_t num_ubos;
  uint8_t num_abos;
  uint8_t num_ssbos;
  uint8_t num_images;

  // Slot masks.
  uint64_t inputs_read;
  uint64_t dual_slot_inputs;
  uint64_t outputs_written;
  uint64_t outputs_read;
  uint64_t per_primitive_inputs;
  uint64_t per_primitive_outputs;
  uint64_t per_view_outputs;
  uint64_t inputs_read_indirectly;
  uint64_t outputs_accessed_indirectly;

  // Bit 0 is VARYING_SLOT_VAR0_16BIT.
  uint16_t inputs_read_16bit;
  uint16_t outputs_written_16bit;
  uint16_t outputs_read_16bit;
  uint16_t inputs_read_indirectly_16bit;
  uint16_t outputs_accessed_indirectly_16bit;

  // Bit 0 is VARYING_SLOT_PATCH0.
  uint32_t patch_inputs_read;
  uint32_t patch_outputs_written;
  uint32_t patch_outputs_read;
  uint64_t patch_inputs_read_indirectly;
  uint64_t patch_outputs_accessed_indirectly;

  std::bitset<128> system_values_read;  // by gl_system_value
  std::bitset<128> textures_used;
  std::bitset<128> textures_used_by_txf;
  std::bitset<32> samplers_used;
  std::bitset<64> images_used;
  std::bitset<64> image_buffers;
  std::bitset<64> msaa_images;

  uint32_t view_mask;
  uint32_t float_controls_execution_mode;  // float_mode bits
  uint32_t shared_size;
  uint32_t task_payload_size;
  uint32_t node_payloads_size;
  uint32_t ray_queries;
  uint32_t shader_index;  // what load_shader_index gives
  std::array<uint16_t, 3> workgroup_size;
  gl_subgroup_size subgroup_size;
  uint8_t num_subgroups;
  gl_derivative_group derivative_group;

  std::array<uint8_t, MAX_XFB_BUFFERS> xfb_stride;  // in 32-bit words
  std::array<uint16_t, MAX_INLINABLE_UNIFORMS> inlinable_uniform_dw_offsets;
  uint8_t num_inlinable_uniforms;
  uint8_t clip_distance_array_size;
  uint8_t cull_distance_array_size;
  uint8_t bit_sizes_float;  // the sizes that ALU instructions use, or-ed together
  uint8_t bit_sizes_int;

  bool internal : 1;  // built by the library rather than by the application
  bool uses_wide_subgroup_intrinsics : 1;
  bool uses_texture_gather : 1;
  bool uses_resource_info_query : 1;
  bool divergence_analysis_run : 1;
  bool first_ubo_is_default_ubo : 1;
  bool separate_shader : 1;
  bool has_transform_feedback_varyings : 1;
  bool flrp_lowered : 1;
  bool io_lowered : 1;
  bool variable_copies_lowered : 1;
  bool writes_memory : 1;
  bool layer_viewport_relative : 1;
  bool control_barrier_used : 1;
  bool memory_barrier_used : 1;
  bool bindless_used : 1;
  bool shared_memory_explicit_layout : 1;
  bool zero_initialize_shared_memory : 1;
  bool workgroup_size_variable : 1;
  bool uses_printf : 1;
  bool max_reconvergence : 1;
  bool use_legacy_math_rules : 1;  // assembly programs: zero times anything is zero

  // Only the part of the shader's own stage is used; the others stay zero.
  vertex_shader_info vs;
  tess_shader_info tess;
  geometry_shader_info gs;
  fragment_shader_info fs;
  compute_shader_info cs;
  task_shader_info task;
  mesh_shader_info mesh;
};

static_assert(std::is_trivially_copyable_v<shader_info>, "shaders are serialised with this record as it lies");
static_assert(SYSTEM_VALUE_MAX <= decltype(shader_info::system_values_read){}.size());

}  // namespace brelind
